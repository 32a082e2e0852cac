#include "cli/session/ConsoleConfigurator.h"

#include "cli/output/ToolContext.h"
#include "cli/platform/Interrupt.h"

namespace vetra::cli {

ConsoleConfigurator::ConsoleConfigurator(std::ostream& out, ProgressDisplay& progress,
                                         ExchangeTrace* trace)
    : out_(out), progress_(progress), trace_(trace)
{
    m_link.stopFlag = &g_interruptSignal;
}

ConsoleConfigurator::ConsoleConfigurator(const ToolContext& context, ProgressDisplay& progress)
    : ConsoleConfigurator(context.out, progress, context.trace)
{
    times_ = context.times;
    dialogLog_ = context.dialogLog;
}

ConsoleConfigurator::~ConsoleConfigurator() = default;

void ConsoleConfigurator::OnExchange(const std::uint8_t* request, std::uint8_t requestLength,
                                     const std::uint8_t* reply, std::uint8_t replyLength,
                                     std::uint32_t status)
{
    if (trace_)
        trace_->Record(request, requestLength, reply, replyLength, status);
    if (times_)
        times_->CountExchange();
}

void ConsoleConfigurator::Log(const wxString& text)
{
    Line(std::string(text.utf8_str()));
}

void ConsoleConfigurator::LogRunLine(const wxString& text)
{
    DialogLine(std::string(text.utf8_str()));
}

void ConsoleConfigurator::ErasePassEnds(std::int32_t unitsErased)
{
    // A pass over the erase units that found each one as it should be
    // erased nothing: it read them.
    if (unitsErased == 0)
        progress_.RenamePhase(FlashPhase::Erase, FlashPhase::Read);
}

void ConsoleConfigurator::PhaseStarts(FlashPhase phase)
{
    progress_.OnPhase(phase);
}

void ConsoleConfigurator::DialogLine(const std::string& text)
{
    // The tool says it otherwise: the progress names each phase, the error
    // line names a failure and the last line the outcome.
    if (dialogLog_)
        Line(text);
    else
        progress_.OnLine();
}

void ConsoleConfigurator::Line(const std::string& text)
{
    progress_.OnLine();
    out_ << text << '\n';
    out_.flush();
}

void ConsoleConfigurator::SetProgress(std::int32_t value)
{
    progress_.OnValue(value);
}

void ConsoleConfigurator::SetProgressRange(std::int32_t range)
{
    progress_.OnRange(range);
    if (times_)
        times_->PhaseStarts();
}

void ConsoleConfigurator::YieldToUi()
{
    progress_.Tick();
}

} // namespace vetra::cli
