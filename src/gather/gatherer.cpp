// The gatherer (gather/gatherer.h): the output opened, and one dictionary
// opened, gathered in chunks and closed.
#include "gather/gatherer.h"

#include "files/names.h"

namespace lexmill {

void open_output(run_state& st, channels& ch, progress& shown)
{
    resolved_name output = resolve(st.output_file, name_use::output);
    if (output.can_wait())
        shown.bring_up_to_date();
    ch.open(output, output_channel, channel_mode::output);
}

void gather_dictionary(run_state& st, channels& ch, progress& shown, const resolved_name& listed,
                       chunked_gather& cutter)
{
    // A background write that failed is not waited for here: it is raised
    // at the next hand-over of a batch, or in the place of a later failure
    // (the trap asks the writer first), or at the close.
    bool waits = listed.can_wait();
    if (waits)
        shown.bring_up_to_date();
    ch.open(listed, dictionary_channel, channel_mode::bytes);
    cutter.gather(st, ch, shown, dictionary_channel, output_channel, waits);
    ch.close({dictionary_channel});
}

} // namespace lexmill
