// The file list: counting the listing this run wrote (files/listing.h),
// and walking it with the skip rule, each listed name resolved once
// (files/names.h) and handed to the gatherer (gather/gatherer.h). The
// main flow (app/main_flow.cpp) calls these in turn.
#pragma once

#include "files/channels.h"
#include "files/listing.h"
#include "gather/cutting_crew.h"
#include "gather/progress.h"
#include "gather/run_state.h"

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

// What the skip rule compares a listed name with: the qualified names of
// the list file and of the output, letters folded ("" for an output name
// that names no file).
struct skip_names {
    std::string list_file, output;
};
skip_names skip_names_for(const resolved_name& output);

// The skip rule by name: a listed name whose qualified name is that of
// the list file or of the output, with the letters A..Z and a..z taken as
// the same.
bool skipped_name(const resolved_name& listed, const skip_names& ours);

// Raises 53 when the listing holds no name to gather: none but the list
// file and the output, by the skip rule or by being the output's file.
void require_names(const std::vector<std::string>& names, std::string_view filespec,
                  std::string_view output_file);

// Reads every name from channel 1; each that is not skipped advances
// file_number, is shown and gathered into channel 2. A name is skipped too when
// it is the very file that the list file, the output file or a redirected
// standard output is.
void walk(run_state& st, channels& ch, progress& shown, cutting_crew& crew);


} // namespace lexmill
