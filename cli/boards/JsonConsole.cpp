#include "cli/boards/JsonConsole.h"

#include <cstdint>
#include <mutex>

#include "cli/output/JsonEvents.h"
#include "cli/output/Messages.h"

namespace vetra::cli {

namespace {

constexpr double kJsonProgressInterval = 0.25;  // seconds between progress events of a phase

class JsonConsole : public BoardConsole
{
public:
    JsonConsole(std::ostream& out, std::vector<BoardLabel> boards)
        : out_(out), boards_(std::move(boards)), phases_(boards_.size())
    {
    }

    void Started(std::size_t board) override
    {
        const BoardLabel& label = boards_[board];
        JsonEvent event = Event("board", board);
        event.Add("device", label.device);
        if (label.usb) {
            event.AddRaw("usb", JsonEvent::Object()
                                    .Add("vendor", label.usb->vendorId)
                                    .Add("product", label.usb->productId)
                                    .Add("serial", label.usb->serial)
                                    .Text());
        }
        Write(event);
    }
    void Line(std::size_t board, BoardStream stream, const std::string& text) override
    {
        if (stream == BoardStream::Err)
            Write(Event("error", board).Add("message", text));
        else
            Write(Event("log", board).Add("text", text));
    }
    void Error(std::size_t board, const std::string& message) override
    {
        Write(Event("error", board).Add("message", message));
    }
    void Redraw(std::size_t, const std::string&) override {}
    void Progress(std::size_t board, const ProgressUpdate& update) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        PhaseState& state = phases_[board];
        if (state.number != update.phase) {
            state = PhaseState{update.phase, -1.0, update.name};
            WriteLocked(Event("phase", board)
                            .Add("phase", update.name)
                            .Add("total", static_cast<std::int64_t>(update.totalBytes)));
        }
        if (update.final) {
            // Under the name its phase event gave, whatever the display calls it now.
            WriteLocked(Event("phase_end", board)
                            .Add("phase", state.name)
                            .Add("completed", update.completed)
                            .Add("done", static_cast<std::int64_t>(update.doneBytes))
                            .Add("total", static_cast<std::int64_t>(update.totalBytes))
                            .Add("seconds", update.seconds));
            return;
        }
        if (state.lastSent >= 0 && update.seconds - state.lastSent < kJsonProgressInterval)
            return;
        state.lastSent = update.seconds;
        WriteLocked(Event("progress", board)
                        .Add("phase", update.name)
                        .Add("done", static_cast<std::int64_t>(update.doneBytes))
                        .Add("total", static_cast<std::int64_t>(update.totalBytes)));
    }
    void Chip(std::size_t board, const FlashChip& chip) override
    {
        Write(Event("chip", board)
                  .Add("part", chip.name)
                  .Add("id", HexId(chip.id))
                  .Add("capacity", static_cast<std::int64_t>(chip.capacity)));
    }
    void Detected(std::size_t board, const DetectedFlash& found) override
    {
        JsonEvent event = Event("detect", board);
        event.Add("flash_type", found.chip->flashType).Add("page_size", found.chip->pageSize);
        if (found.powerOfTwoPages)
            event.Add("power_of_two_pages", *found.powerOfTwoPages);
        if (found.statusRegister) {
            event.Add("status_register", int{*found.statusRegister})
                .Add("protected", !found.guarded.empty());
            if (!found.guarded.empty())
                event.Add("protected_first", static_cast<std::int64_t>(found.guarded.first))
                    .Add("protected_end", static_cast<std::int64_t>(found.guarded.end));
        }
        Write(event);
    }
    void Images(std::size_t board, const ImageSet& images) override
    {
        for (const std::size_t index : ByAddress(images))
            Write(Event("image", board)
                      .Add("address", static_cast<std::int64_t>(images[index].address))
                      .Add("size", static_cast<std::int64_t>(images[index].bytes.size()))
                      .Add("file", images[index].source));
    }
    void Finished(std::size_t board, const BoardResult& result) override
    {
        JsonEvent event = Event("result", board);
        event.Add("ok", result.outcome == BoardResult::Outcome::Ok)
            .Add("outcome", OutcomeWord(result.outcome))
            .Add("exit", result.command.exitCode)
            .Add("seconds", result.seconds);
        if (!result.part.empty())
            event.Add("part", result.part);
        event.Add("flash", FlashHoldsWord(result.command.flash));
        if (result.outcome != BoardResult::Outcome::Ok && result.command.step != FlashActivity::Step::None)
            event.Add("step", ActivityStepWords(result.command.step))
                .Add("address", static_cast<std::int64_t>(result.command.address));
        if (!result.command.message.empty())
            event.Add("message", result.command.message);
        Write(event);
    }
    void Summary(const std::vector<BoardResult>& results, int exitCode) override
    {
        std::string failed = "[";
        for (std::size_t board = 0; board < results.size(); ++board) {
            if (results[board].outcome == BoardResult::Outcome::Ok)
                continue;
            failed += (failed.size() > 1 ? "," : "") + JsonString(boards_[board].port);
        }
        Write(JsonEvent("summary")
                  .Add("ok", exitCode == 0)
                  .Add("exit", exitCode)
                  .Add("boards", static_cast<std::int64_t>(results.size()))
                  .AddRaw("failed", failed + "]"));
    }

private:
    struct PhaseState
    {
        int number = 0;
        double lastSent = -1;  // seconds into the phase of the last progress event
        std::string name;      // as its phase event named it
    };

    JsonEvent Event(const char* name, std::size_t board) const
    {
        JsonEvent event(name);
        event.Add("port", boards_[board].port);
        return event;
    }
    void Write(const JsonEvent& event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        WriteLocked(event);
    }
    void WriteLocked(const JsonEvent& event)
    {
        out_ << event.Text() << '\n';
        out_.flush();
    }

    std::mutex mutex_;
    std::ostream& out_;
    const std::vector<BoardLabel> boards_;
    std::vector<PhaseState> phases_;
};

} // namespace

std::unique_ptr<BoardConsole> MakeJsonConsole(std::ostream& out, std::vector<BoardLabel> boards)
{
    return std::make_unique<JsonConsole>(out, std::move(boards));
}

} // namespace vetra::cli
