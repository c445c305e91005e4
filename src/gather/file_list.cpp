// The file list (gather/file_list.h): the count of the listing, the skip
// rule, and the walk that hands each dictionary to the gatherer.
#include "gather/file_list.h"

#include "base/failure.h"
#include "files/names.h"
#include "gather/gatherer.h"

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

namespace {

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
bool same_file_as_ours(const resolved_name& listed, const channels& ch, const std::optional<file_id>& redirected)
{
    return listed.reached
           && (listed.id == ch.file_of(count_channel) || listed.id == ch.file_of(walk_channel)
               || listed.id == ch.file_of(output_channel) || listed.id == redirected);
}

} // namespace

skip_names skip_names_for(const resolved_name& output)
{
    skip_names ours;
    ours.list_file = fold_case(qualify(list_file_name, name_use::open).qualified);
    // A refused output name is the name of no file: its open says why.
    if (!output.refused)
        ours.output = fold_case(output.qualified);
    return ours;
}

bool skipped_name(const resolved_name& listed, const skip_names& ours)
{
    // A name the rules refuse is gathered, and its open says why it cannot be.
    if (listed.refused || listed.qualified.empty())
        return false;
    std::string name = fold_case(listed.qualified);
    return name == ours.list_file || name == ours.output;
}

void require_names(const std::vector<std::string>& names, std::string_view filespec,
                   std::string_view output_file)
{
    resolved_name output = resolve(output_file, name_use::output);
    skip_names ours = skip_names_for(output);
    bool output_reached = !output.refused && output.reached;
    for (const std::string& name : names) {
        resolved_name listed = resolve(name, name_use::open);
        if (listed.refused)
            return;
        if (skipped_name(listed, ours))
            continue;
        if (output_reached && listed.reached && listed.id == output.id)
            continue;
        return;
    }
    raise(file_not_found, 0, filespec);
}

void walk(run_state& st, channels& ch, progress& shown, cutting_crew& crew)
{
    skip_names ours = skip_names_for(resolve(st.output_file, name_use::output));
    std::optional<file_id> redirected = redirected_file();
    while (!ch.at_end(walk_channel)) {
        st.list_name = ch.read_line(walk_channel);
        resolved_name listed = resolve(st.list_name, name_use::open);
        if (!listed.refused && (skipped_name(listed, ours) || same_file_as_ours(listed, ch, redirected)))
            continue;
        st.file_number += 1;
        shown.show_file(st.file_number, st.total_files, st.list_name);
        gather_dictionary(st, ch, shown, listed, crew);
        shown.clear_line();
    }
}

} // namespace lexmill
