#include "cli/ConsoleConfigurator.h"

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Messages.h"

namespace vetra::cli {

ConsoleConfigurator::ConsoleConfigurator(std::ostream& out, ProgressDisplay& progress,
                                         ExchangeTrace* trace)
    : out_(out), progress_(progress), trace_(trace)
{
    m_stopFlag = &g_interruptSignal;
}

ConsoleConfigurator::ConsoleConfigurator(const ToolContext& context, ProgressDisplay& progress)
    : ConsoleConfigurator(context.out, progress, context.trace)
{
    activityObserver_ = context.flashActivity;
    times_ = context.times;
    dialogLog_ = context.dialogLog;
}

ConsoleConfigurator::~ConsoleConfigurator()
{
    if (activityObserver_)
        activityObserver_(m_activity);
}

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
    DialogLine(std::string(text.utf8_str()));
}

void ConsoleConfigurator::NamePassForWhatItDid()
{
    // A pass over the erase units that found each one as it should be
    // erased nothing: it read them.
    if (m_unitsErasedByPass == 0)
        progress_.RenamePhase("erase", "read");
    m_unitsErasedByPass = -1;
}

void ConsoleConfigurator::DialogLine(const std::string& text)
{
    NamePassForWhatItDid();
    const char* own = dialogLog_ ? nullptr : OwnLineFor(text);
    if (!own) {
        Line(text);
        return;
    }
    progress_.OnLog(text);
    if (*own) {
        out_ << own << '\n';
        out_.flush();
    }
}

void ConsoleConfigurator::Line(const std::string& text)
{
    NamePassForWhatItDid();
    progress_.OnLog(text);
    out_ << text << '\n';
    out_.flush();
}

void ConsoleConfigurator::SetProgress(std::int32_t value)
{
    progress_.OnValue(value);
}

void ConsoleConfigurator::SetProgressRange(std::int32_t range)
{
    NamePassForWhatItDid();
    progress_.OnRange(range);
    if (times_)
        times_->PhaseStarts();
}

void ConsoleConfigurator::YieldToUi()
{
    progress_.Tick();
}

} // namespace vetra::cli
