#include "gather/file_list.h"

#include "base/failure.h"
#include "gather/gatherer.h"
#include "files/names.h"

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace lexmill {

void count_list(run_state& st, channels& ch, const list_file& list)
{
    ch.open_handle(list.handle(), list_file_name, count_channel, channel_mode::input);
    while (!ch.at_end(count_channel)) {
        st.count_line = ch.read_line(count_channel);
        st.total_files += 1;
    }
}

void open_walk(channels& ch, const list_file& list)
{
    ch.open_handle(list.handle(), list_file_name, walk_channel, channel_mode::input);
}

namespace {

// A listed name as the rules take it, or nothing for a name they refuse
// (it is gathered, and its open says why it cannot be).
std::optional<qualified_name> listed_name(std::string_view list_name)
{
    try {
        return qualify(list_name, name_use::open);
    } catch (const failure&) {
        return std::nullopt;
    }
}

bool skipped_by_name(const qualified_name& q, const skip_names& ours)
{
    if (q.qualified.empty())
        return false;
    std::string name = fold_case(q.qualified);
    return name == ours.list_file || name == ours.output;
}

std::optional<file_id> file_of(const std::string& path)
{
    struct stat s;
    if (::stat(path.c_str(), &s) != 0)
        return std::nullopt;
    return file_id{s.st_dev, s.st_ino};
}

// The file standard output is redirected into, if it is one: a pattern
// that matches it would have the run read its own panel texts back while
// writing them.
std::optional<file_id> redirected_file()
{
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode))
        return std::nullopt;
    return file_id{out.st_dev, out.st_ino};
}

// Whether the name reaches the file that the list file or the output is,
// or the file that standard output is redirected into.
bool same_file_as_ours(const qualified_name& q, const channels& ch, const std::optional<file_id>& redirected)
{
    std::optional<file_id> id = file_of(q.path);
    return id
           && (*id == ch.file_of(count_channel) || *id == ch.file_of(walk_channel)
               || *id == ch.file_of(output_channel) || id == redirected);
}

} // namespace

skip_names skip_names_for(std::string_view output_file)
{
    skip_names ours;
    ours.list_file = fold_case(qualify(list_file_name, name_use::open).qualified);
    try {
        ours.output = fold_case(qualify(output_file, name_use::output).qualified);
    } catch (const failure&) {
        // Refused: its open says why, and it is the name of no file.
    }
    return ours;
}

bool skipped_name(std::string_view list_name, const skip_names& ours)
{
    std::optional<qualified_name> q = listed_name(list_name);
    return q && skipped_by_name(*q, ours);
}

void require_names(const std::vector<std::string>& names, std::string_view filespec,
                  std::string_view output_file)
{
    skip_names ours = skip_names_for(output_file);
    std::optional<file_id> output;
    try {
        output = file_of(qualify(output_file, name_use::output).path);
    } catch (const failure&) {
    }
    for (const std::string& name : names) {
        std::optional<qualified_name> q = listed_name(name);
        if (!q)
            return;
        if (skipped_by_name(*q, ours))
            continue;
        if (output && file_of(q->path) == output)
            continue;
        return;
    }
    raise(file_not_found, 0, filespec);
}

void walk(run_state& st, channels& ch, progress& shown)
{
    skip_names ours = skip_names_for(st.output_file);
    std::optional<file_id> redirected = redirected_file();
    while (!ch.at_end(walk_channel)) {
        st.list_name = ch.read_line(walk_channel);
        std::optional<qualified_name> q = listed_name(st.list_name);
        if (q && (skipped_by_name(*q, ours) || same_file_as_ours(*q, ch, redirected)))
            continue;
        st.file_number += 1;
        shown.show_file(st.file_number, st.total_files, st.list_name);
        gather_dictionary(st, ch, shown);
        shown.clear_line();
    }
}

} // namespace lexmill
