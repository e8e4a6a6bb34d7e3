// The engine phase: its values and the one byte that holds it, with the moves the engine makes.
#pragma once

#include <atomic>
#include <cstdint>

namespace vormel::engine {

// The values of the phase byte.
enum class EnginePhase : std::uint8_t { Idle = 0, Recording = 1, Processing = 2, Transcribing = 3 };

// The phase byte, shared by the engine's entry points and each running dictation. It leaves idle,
// recording and processing only by a compare-and-swap, so of two moves from one phase only one
// succeeds, and returns to idle by a plain store.
class PhaseByte {
  public:
    EnginePhase load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
        return phase_.load(order);
    }
    // From `from` to `to` when the phase is `from`; otherwise false, and nothing changes.
    bool move(EnginePhase from, EnginePhase to) noexcept {
        return phase_.compare_exchange_strong(from, to);
    }
    // Back to idle: the end of every stop, and of every start that fails after its move.
    void reset() noexcept { phase_.store(EnginePhase::Idle); }
    // Recording or processing: a dictation runs and no stop has begun.
    bool dictating() const noexcept {
        const EnginePhase now = load();
        return now == EnginePhase::Recording || now == EnginePhase::Processing;
    }

  private:
    std::atomic<EnginePhase> phase_{EnginePhase::Idle};
};

}  // namespace vormel::engine
