// What a board command opens with: the progress display of its context, the
// configurator on it with the context's command sequence and requests in
// flight, and the session on the context's device (connected by the
// command). Members in this order: the session ends before the configurator
// it talks through, and the configurator before its display.
//
//   BoardOpening opened(context, BoardSession::Ending::HandBack);
//   auto& [progress, config, session] = opened;
#pragma once

#include "cli/session/BoardSession.h"
#include "cli/output/ToolContext.h"
#include "cli/session/ConsoleConfigurator.h"
#include "cli/output/Progress.h"

namespace vetra::cli {

struct BoardOpening
{
    BoardOpening(const ToolContext& context, BoardSession::Ending ending)
        : progress(ContextProgress(context)), config(context, progress), session(config, context.device, ending)
    {
        UseSequence(config, context);
    }
    BoardOpening(const BoardOpening&) = delete;
    BoardOpening& operator=(const BoardOpening&) = delete;

    ProgressDisplay progress;
    ConsoleConfigurator config;
    BoardSession session;
};

} // namespace vetra::cli
