#include "base/host_errors.h"

#include "base/failure.h"

#include <cerrno>

namespace lexmill {

int errnumfor(hostop op, int err, bool parentmissing)
{
    switch (op) {
    case hostop::seek:
        return badrecordnumber;
    case hostop::currentdir:
        return deviceunavailable;
    case hostop::devicetransfer:
        return deviceioerror;
    default:
        break;
    }

    // What holds for every kind of operation on a disk file.
    switch (err) {
    case ENOMEM:
        return outofmemory;
    case ENAMETOOLONG:
    case ELOOP:
        return badfilename;
    case ENOTDIR:
        return op == hostop::remove ? filenotfound : pathnotfound;
    case EACCES:
    case EPERM:
    case EISDIR:
        return pathfileaccess;
    case EROFS:   // write-protected
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:  // a lock; also EWOULDBLOCK
        return permissiondenied;
    case EIO:
        return deviceioerror;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
        return disknotready;
    default:
        break;
    }

    switch (op) {
    case hostop::openinput:
        if (err == ENOENT)
            return parentmissing ? pathnotfound : filenotfound;
        return filenotfound;   // EMFILE, ENFILE and the rest
    case hostop::openoutput:
        if (err == ENOENT)
            return parentmissing ? pathnotfound : filenotfound;
        return toomanyfiles;   // ENOSPC on create, EMFILE, ENFILE and the rest
    case hostop::openbytes:
        if (err == ENOENT)
            return parentmissing ? pathnotfound : filenotfound;
        if (err == ENOSPC || err == EDQUOT)
            return toomanyfiles;
        return pathfileaccess; // EMFILE, ENFILE and the rest
    case hostop::transfer:
        if (err == ENOSPC || err == EDQUOT || err == EFBIG)
            return diskfull;
        return pathfileaccess;
    case hostop::remove:
        return filenotfound;
    case hostop::listdir:
        if (err == ENOENT)
            return pathnotfound;
        if (err == EMFILE || err == ENFILE)
            return toomanyfiles;
        return pathfileaccess;
    default:
        return pathfileaccess;
    }
}

} // namespace lexmill
