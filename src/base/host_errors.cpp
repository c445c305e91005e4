// The errno table (base/host_errors.h): what every kind of operation
// shares first, then what each kind says of the rest.
#include "base/host_errors.h"

#include "base/failure.h"

#include <cerrno>

namespace lexmill {

int error_number_for(host_operation op, int err, bool parent_missing)
{
    switch (op) {
    case host_operation::seek:
        return bad_record_number;
    case host_operation::current_dir:
        return device_unavailable;
    case host_operation::device_transfer:
        return device_io_error;
    default:
        break;
    }

    // What holds for every kind of operation on a disk file.
    switch (err) {
    case ENOMEM:
        return out_of_memory;
    case ENAMETOOLONG:
    case ELOOP:
        return bad_file_name;
    case ENOTDIR:
        return op == host_operation::remove ? file_not_found : path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
        return path_file_access;
    case EROFS:   // write-protected
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:  // a lock; also EWOULDBLOCK
        return permission_denied;
    case EIO:
        return device_io_error;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
        return disk_not_ready;
    default:
        break;
    }

    switch (op) {
    case host_operation::open_input:
        if (err == ENOENT)
            return parent_missing ? path_not_found : file_not_found;
        return file_not_found;   // EMFILE, ENFILE and the rest
    case host_operation::open_output:
        if (err == ENOENT)
            return parent_missing ? path_not_found : file_not_found;
        return too_many_files;   // ENOSPC on create, EMFILE, ENFILE and the rest
    case host_operation::open_bytes:
        if (err == ENOENT)
            return parent_missing ? path_not_found : file_not_found;
        if (err == ENOSPC || err == EDQUOT)
            return too_many_files;
        return path_file_access; // EMFILE, ENFILE and the rest
    case host_operation::transfer:
        if (err == ENOSPC || err == EDQUOT || err == EFBIG)
            return disk_full;
        return path_file_access;
    case host_operation::remove:
        return file_not_found;
    case host_operation::list_dir:
        if (err == ENOENT)
            return path_not_found;
        if (err == EMFILE || err == ENFILE)
            return too_many_files;
        return path_file_access;
    default:
        return path_file_access;
    }
}

} // namespace lexmill
