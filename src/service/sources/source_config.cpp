/*
 * Turns a configuration into a ready price source. made() picks the class by kind and answers a
 * failure with null, and makeSource() then gives a source that was made its trading hours, before
 * the caller can warm it up.
 */
#include "sources/source_config.h"

#include "sources/bar_file.h"
#include "sources/fix_source.h"
#include "sources/replay_source.h"
#include "sources/simulated_source.h"
#include "sources/tick_source.h"

#include <random>
#include <unistd.h>

namespace zentravo::service {

std::uint64_t drawSeed() {
    // Thirty-two bits keep the number short enough to read off a log and type again.
    return std::random_device()();
}

namespace {

std::unique_ptr<PriceSource> made(const SourceConfig& config,
                                  std::function<void(const std::string&)> report,
                                  std::string& error, TickSource::Rejected rejected,
                                  FixStatus* fixStatus) {
    switch (config.kind) {
    case SourceKind::Simulated:
        // Tests whether a seed is present, not its value, so a given seed of 0 is used as it is.
        return std::make_unique<SimulatedSource>(config.seed ? *config.seed : drawSeed());
    case SourceKind::Replay: {
        ReplayData data = loadReplay(config.data);
        // ReplaySource requires data that is ok(), so a bad file ends here with the loader's
        // reason.
        if (!data.ok()) {
            error = data.error;
            return nullptr;
        }
        return std::make_unique<ReplaySource>(std::move(data), config.speed);
    }
    case SourceKind::Stdin:
        return std::make_unique<TickSource>(STDIN_FILENO, "stdin", std::move(report), nullptr,
                                            std::move(rejected));
    case SourceKind::Fix: {
        // A FIX source can fail at two points, reading its settings and creating the session, and
        // both are handed the same error string.
        auto settings = readFixSettings(config.fixSettings, error);
        if (!settings) return nullptr;
        return FixSource::create(std::move(*settings), config.covered, config.askAgainAfter,
                                 std::move(report), std::move(rejected), fixStatus, error);
    }
    }
    // Reached only by a kind that matches no case, since each case returns.
    error = "unknown source";
    return nullptr;
}

} // namespace

std::unique_ptr<PriceSource> makeSource(const SourceConfig& config,
                                        std::function<void(const std::string&)> report,
                                        std::string& error, TickSource::Rejected rejected,
                                        FixStatus* fixStatus) {
    auto source = made(config, std::move(report), error, std::move(rejected), fixStatus);
    // Without a calendar the call is left out, because sources dereference the pointer they get. A
    // replay drops its bars outside the hours here, so its coverage and the length of its warm
    // start are worked out from the bars that remain.
    if (source && config.calendar) source->keepHours(config.calendar);
    return source;
}

} // namespace zentravo::service
