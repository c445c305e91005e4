// The run's progress drawn on the console's panel: the one place where the
// gather rules (gather/progress.h) meet the screen (console/).
#pragma once

#include "console/console.h"
#include "console/count_run.h"
#include "console/panel.h"
#include "gather/progress.h"

namespace lexmill {

class panel_progress final : public progress {
public:
    panel_progress(console::console& con, console::panel& pn) : con(con), pn(pn) {}

    void show_file(single file_number, single total, std::string_view name) override;
    void show_lines(std::int64_t first, std::int64_t last) override;
    void clear_line() override;
    const count_texts* texts_from_here() override;
    void show_made_lines(std::int64_t first, std::int64_t last, std::string_view texts) override;
    void bring_up_to_date() override;
    void poll_frame() override;

private:
    // The stream's count texts, for the cutting threads.
    class made_texts final : public count_texts {
    public:
        const console::count_run* run = nullptr;
        std::int64_t write(std::int64_t first, std::int64_t last, char*& at, char* limit) const override;
    };

    console::console& con;
    console::panel& pn;
    made_texts texts;
};

} // namespace lexmill
