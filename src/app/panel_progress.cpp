// The progress of a run on the panel: each report of the gather rules
// (gather/progress.h) as the panel's text or the console's frame.
#include "app/panel_progress.h"

namespace lexmill {

void panel_progress::show_file(single file_number, single total, std::string_view name)
{
    pn.show_file(file_number, total, name);
}

void panel_progress::show_lines(std::int64_t first, std::int64_t last)
{
    pn.show_lines(first, last);
}

void panel_progress::clear_line()
{
    pn.clear_line();
}

const count_texts* panel_progress::texts_from_here()
{
    texts.run = pn.counts_from_here();
    return texts.run ? &texts : nullptr;
}

void panel_progress::show_made_lines(std::int64_t first, std::int64_t last, std::string_view made)
{
    pn.show_made_lines(first, last, made);
}

std::int64_t panel_progress::made_texts::write(std::int64_t first, std::int64_t last, char*& at,
                                               char* limit) const
{
    return run->write(first, last, at, limit);
}

void panel_progress::bring_up_to_date()
{
    con.present();
}

void panel_progress::poll_frame()
{
    con.poll();
}

} // namespace lexmill
