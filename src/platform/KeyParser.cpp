#include "platform/KeyParser.h"

namespace sarvonite {

namespace {

constexpr unsigned char Escape = 0x1B;

}  // namespace

int TKeyParser::TimeoutMs() const { return FState == TState::Key ? -1 : SequenceTimeoutMs; }

bool TKeyParser::Feed(unsigned char AByte, bool ATypedAhead) {
    switch (FState) {
        case TState::Key:
            if (AByte == Escape) FState = TState::AfterEscape;
            return false;
        case TState::AfterEscape:
            if (AByte == '[') {
                FState = TState::ControlSequence;
                return false;
            }
            if (AByte == 'O') {
                FState = TState::SingleShift;
                return false;
            }
            FState = TState::Key;
            // ESC twice is ESC; Alt with a key, typed during the wait, is not.
            return ATypedAhead || AByte == Escape;
        case TState::ControlSequence:
            // Parameters, then one final byte.
            if (AByte >= 0x40 && AByte <= 0x7E) FState = TState::Key;
            return false;
        case TState::SingleShift:
            FState = TState::Key;
            return false;
    }
    return false;
}

bool TKeyParser::Timeout() {
    const bool escape = FState == TState::AfterEscape;
    // A sequence cut short ends with the silence.
    FState = TState::Key;
    return escape;
}

}  // namespace sarvonite
