// The file list: counting the listing this run wrote (files/listing.h),
// and walking it with the skip rule, each listed name resolved and opened
// once (files/names.h: listed_names) and handed to the gatherer
// (gather/gatherer.h). The
// main flow (app/main_flow.cpp) calls these in turn.
#pragma once

#include "files/channels.h"
#include "files/listing.h"
#include "gather/chunked_gather.h"
#include "gather/progress.h"
#include "gather/run_state.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexmill {

inline constexpr int walk_channel = 1;
inline constexpr int count_channel = 4;

// Opens channel 4 on the run's own listing, which stays open, and counts
// its lines into total_files.
void count_list(run_state& st, channels& ch, const list_file& list);

// Opens channel 1 on the run's own listing, for the walk; it reads from
// the start, whatever channel 4 has read.
void open_walk(channels& ch, const list_file& list);

// The file that descriptor fd (standard output or error) is redirected
// into, when it is a regular file.
std::optional<file_id> redirected_file(int fd);

// Whether fd is redirected into the file that the output name reaches now
// (however it is named: "/dev/stdout" too); a missing output is no one's
// file.
bool redirected_into_output(int fd, std::string_view output_file);

// The skip rule: what a run passes over among the listed names, one rule
// for deciding that there is nothing to gather and for the walk, so that
// the two never disagree. Passed over is a listed name
//  - whose qualified name is that of the list file or of the output, the
//    letters A..Z and a..z taken as the same;
//  - that leads, through symlinks, to the list file's name: the listing
//    is put there, so such a name reaches it once it is written;
//  - that reaches a file of the run's own: the file of the output, of a
//    redirected standard output, and the files the run holds open.
// A name the rules refuse is never passed over: its open says why.
class skip_rule {
public:
    // Made before the listing is written, from the output name as typed.
    explicit skip_rule(std::string_view output_file);

    // A file the run holds from now on (the list file, the output).
    void hold(file_id id);

    bool passes_over(const resolved_name& listed) const;

private:
    std::string list_file, output;   // qualified, letters folded; output "" for a name of no file
    std::vector<file_id> files;
};

// Raises 53 when the listing holds no name to gather: none that the skip
// rule does not pass over.
void require_names(const std::vector<std::string>& names, std::string_view filespec, const skip_rule& skip);

// Reads every name from channel 1; each that the skip rule, with the list
// file and the output held, does not pass over advances file_number, is
// shown and gathered into channel 2.
void walk(run_state& st, channels& ch, progress& shown, chunked_gather& cutter, skip_rule skip);

} // namespace lexmill
