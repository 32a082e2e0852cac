// The configurator with its callbacks on the console: log lines go to the
// output stream, progress to a ProgressDisplay, the phases the procedures
// tell to the display. The dialog's lines (LogRunLine) are shown only with
// --dialog-log: otherwise the progress, the error line and the last line say
// it in the tool's own words. The tool's own lines go through Line so that
// they interleave with the progress correctly.
// A signal noted by cli/platform/Interrupt.h stops its board exchanges.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "board/spartanConfig.h"
#include "cli/output/ExchangeTrace.h"
#include "cli/output/Progress.h"

namespace vetra::cli {

struct ToolContext;
class PhaseTimes;

class ConsoleConfigurator : public spartanConfig
{
public:
    // trace: where every exchange is recorded (--trace), or nullptr.
    ConsoleConfigurator(std::ostream& out, ProgressDisplay& progress, ExchangeTrace* trace = nullptr);
    // A command's configurator: output, trace and -v times of the context.
    ConsoleConfigurator(const ToolContext& context, ProgressDisplay& progress);
    ~ConsoleConfigurator();

    void Log(const wxString& text) override;
    void LogRunLine(const wxString& text) override;
    void PhaseStarts(FlashPhase phase) override;
    // An erase phase whose pass erased no unit is named "read".
    void ErasePassEnds(std::int32_t unitsErased) override;
    void SetProgress(std::int32_t value) override;
    void SetProgressRange(std::int32_t range) override;
    void YieldToUi() override;
    void OnExchange(const std::uint8_t* request, std::uint8_t requestLength, const std::uint8_t* reply,
                    std::uint8_t replyLength, std::uint32_t status) override;

    // One line of the tool's own, after any progress bar.
    void Line(const std::string& text);
    // One line as the dialog logs it, shown as LogRunLine shows it.
    void DialogLine(const std::string& text);
    // --dialog-log: the dialog's lines are shown word for word.
    bool dialogLog() const { return dialogLog_; }
    // -v: the command shows its phases' times and more of what it does.
    bool verbose() const { return times_ != nullptr; }

    ProgressDisplay& progress() { return progress_; }

private:
    std::ostream& out_;
    ProgressDisplay& progress_;
    ExchangeTrace* trace_;
    PhaseTimes* times_ = nullptr;
    bool dialogLog_ = false;
};

} // namespace vetra::cli
