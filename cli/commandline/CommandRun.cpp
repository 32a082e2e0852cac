#include "cli/commandline/CommandRun.h"

#include <sstream>
#include <vector>

#include "cli/boards/BoardChoice.h"
#include "cli/commands/ImageSetCommands.h"
#include "cli/boards/MultiBoard.h"

namespace vetra::cli {

CommandOutcome RunCommand(const Options& o, const CommandTarget& target, const ToolContext& context,
                          const std::string& dumpFile)
{
    const FlashPlace& place = target.place;
    // Several images, or an Intel HEX file: each image at its address, in one pass.
    const bool imageSet = target.images.size() > 1 || (!target.images.empty() && IsHexSource(o.file, o.raw));
    switch (o.command) {
    case Command::Program:
        if (imageSet)
            return RunProgramFiles(context, target.images, o.raw,
                                   o.noReboot ? std::optional<bool>(false)
                                              : o.rebootAfter ? std::optional<bool>(true) : std::nullopt,
                                   o.force);
        // Without --offset the Program run as it always was.
        if (!place.offset)
            return RunProgram(context, o.file, o.raw, !o.noReboot, o.force);
        return RunProgramAt(context, o.file, o.raw, *place.offset, *place.offset == 0 ? !o.noReboot : o.rebootAfter,
                            o.force);
    case Command::Verify:
        if (imageSet)
            return RunVerifyFiles(context, target.images, o.raw);
        return RunVerify(context, o.file, o.raw, place.offset.value_or(0));
    case Command::Dump:
        return RunDump(context, dumpFile, place.size ? std::optional<std::uint64_t>(*place.size) : std::nullopt,
                       place.offset.value_or(0), o.dumpFormat == "hex" ? DumpFormat::IntelHex : DumpFormat::Binary);
    case Command::Erase:
        return RunErase(context, place);
    case Command::Unprotect:
        return RunUnprotect(context);
    case Command::Reboot:
        return RunReboot(context);
    case Command::Multiboot:
        return RunMultiBoot(context, o.multiBoot);
    case Command::Update:
        return RunUpdate(context, o.file, o.raw, o.force);
    case Command::Detect:
    case Command::Ports:
        break;
    }
    return RunDetect(context);
}

int RunOnEveryBoard(const Options& o, const CommandTarget& target, const ToolContext& context,
                    OutputKind output, const std::string& version)
{
    std::vector<BoardLabel> boards;
    if (o.Several()) {
        if (const std::optional<int> code = ChooseBoards(o.ports, o.all, boards))
            return *code;
    } else {
        BoardLabel board;
        board.port = o.ports.empty() ? std::string() : o.ports.front();
        std::ostringstream chosen;  // the board event names the device; no line besides the events
        if (const std::optional<int> code = ChooseDevice(board.port, board.device, chosen))
            return *code;
        board.port = board.port.empty() ? board.device : board.port;
        board.usb = ReadUsbIdentity(board.device);
        boards.push_back(board);
    }
    MultiBoardOptions options{output, o.json, o.quiet, context.sequence, context.requestsInFlight,
                              context.requestsFitLink,
                              o.Several() ? o.traceFile : std::string(), version};  // one board: opened already
    return RunOnBoards(boards, options, [&](const ToolContext& board, const BoardLabel& label) {
        ToolContext boardContext = board;
        boardContext.dialogLog = o.dialogLog;
        if (!o.Several())
            boardContext.trace = context.trace;
        return RunCommand(o, target, boardContext, o.Several() ? FileForBoard(o.file, label.port) : o.file);
    });
}

} // namespace vetra::cli
