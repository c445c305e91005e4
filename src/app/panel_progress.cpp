#include "app/panel_progress.h"

namespace lexmill {

void panel_progress::show_file(float fileno, float total, std::string_view name)
{
    pn.showfile(fileno, total, name);
}

void panel_progress::show_lines(std::int64_t first, std::int64_t last)
{
    pn.showlines(first, last);
}

void panel_progress::clear_line()
{
    pn.clearline();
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
