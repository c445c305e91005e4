// The run's progress drawn on the console's panel: the one place where the
// gather rules (gather/progress.h) meet the screen (console/).
#pragma once

#include "console/console.h"
#include "console/panel.h"
#include "gather/progress.h"

namespace lexmill {

class panel_progress final : public progress {
public:
    panel_progress(console::console& con, console::panel& pn) : con(con), pn(pn) {}

    void show_file(single file_number, single total, std::string_view name) override;
    void show_lines(std::int64_t first, std::int64_t last) override;
    void clear_line() override;
    void bring_up_to_date() override;
    void poll_frame() override;

private:
    console::console& con;
    console::panel& pn;
};

} // namespace lexmill
