// The file list (gather/file_list.h): the count of the listing, the skip
// rule, and the walk that hands each dictionary to the gatherer.
#include "gather/file_list.h"

#include "base/failure.h"
#include "files/names.h"
#include "gather/gatherer.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace lexmill {

void count_list(run_state& st, channels& ch, const list_file& list)
{
    ch.open_handle(list.handle(), list_file_name, count_channel, channel_mode::input);
    while (!ch.at_end(count_channel)) {
        ch.read_line(count_channel);
        st.total_files += 1;
    }
}

void open_walk(channels& ch, const list_file& list)
{
    ch.open_handle(list.handle(), list_file_name, walk_channel, channel_mode::input);
}

std::optional<file_id> redirected_file(int fd)
{
    struct stat out;
    if (fstat(fd, &out) != 0 || !S_ISREG(out.st_mode))
        return std::nullopt;
    return file_id{out.st_dev, out.st_ino};
}

bool redirected_into_output(int fd, std::string_view output_file)
{
    std::optional<file_id> redirected = redirected_file(fd);
    if (!redirected)
        return false;
    resolved_name output = resolve(output_file, name_use::output);
    return !output.refused && output.reached && output.id == *redirected;
}

skip_rule::skip_rule(std::string_view output_file)
{
    list_file = fold_case(qualify(list_file_name, name_use::open).qualified);
    resolved_name out = resolve(output_file, name_use::output);
    // A refused output name is the name of no file: its open says why.
    if (!out.refused) {
        output = fold_case(out.qualified);
        if (out.reached)
            files.push_back(out.id);
    }
    // Standard output redirected into a dictionary: the run would read its
    // own panel texts back while writing them.
    if (std::optional<file_id> redirected = redirected_file(STDOUT_FILENO))
        files.push_back(*redirected);
}

void skip_rule::hold(file_id id)
{
    files.push_back(id);
}

bool skip_rule::passes_over(const resolved_name& listed) const
{
    if (listed.refused)
        return false;
    if (listed.reached && std::find(files.begin(), files.end(), listed.id) != files.end())
        return true;
    if (listed.qualified.empty())
        return false;
    std::string name = fold_case(listed.qualified);
    if (name == list_file || (!output.empty() && name == output))
        return true;
    // A symlink's target, and that one's, as far as the kernel would
    // follow them: a name that leads to the list file's name.
    if (!listed.link)
        return false;
    constexpr int hops_followed = 40;   // Linux's MAXSYMLINKS
    std::string at = listed.qualified;
    for (int hop = 0; hop < hops_followed; ++hop) {
        at = link_target(at);
        if (at.empty())
            return false;
        if (fold_case(at) == list_file)
            return true;
    }
    return false;
}

void require_names(const std::vector<std::string>& names, std::string_view filespec, const skip_rule& skip)
{
    // Looked at, never opened: a FIFO's writer waiting in its open would be
    // let go by an open here, and its bytes lost when the handle is closed.
    for (const std::string& name : names)
        if (!skip.passes_over(resolve(name, name_use::open)))
            return;
    raise(file_not_found, 0, filespec);
}

void walk(run_state& st, channels& ch, progress& shown, chunked_gather& cutter, skip_rule skip)
{
    skip.hold(ch.file_of(walk_channel));   // the list file (channel 4 holds the same)
    skip.hold(ch.file_of(output_channel));
    listed_names names;
    while (!ch.at_end(walk_channel)) {
        st.list_name = ch.read_line(walk_channel);
        resolved_name listed = names.resolve(st.list_name);
        if (skip.passes_over(listed))
            continue;
        st.file_number += 1;
        shown.show_file(st.file_number, st.total_files, st.list_name);
        gather_dictionary(st, ch, shown, listed, cutter);
        shown.clear_line();
    }
}

} // namespace lexmill
