#pragma once

namespace sarvonite {

// Tells ESC from the other keys in the bytes a terminal sends, fed one at a time. During the
// wait a key's bytes come together: ESC with nothing after it within SequenceTimeoutMs is ESC,
// and so is ESC twice; ESC followed by '[' or 'O' begins an arrow or function key's sequence,
// and followed by another key it is Alt with that key. Keys typed before the prompt come with no
// timing, so among them ESC followed by anything but '[' or 'O' is ESC.
class TKeyParser {
public:
    // How long the rest of an escape sequence may take to follow its ESC.
    static constexpr int SequenceTimeoutMs = 100;

    // How long to wait for the next byte: -1 without limit, between keys.
    int TimeoutMs() const;
    // A byte typed before the prompt (ATypedAhead) or during the wait; true when ESC was pressed.
    bool Feed(unsigned char AByte, bool ATypedAhead);
    // No byte came within TimeoutMs; true when ESC was pressed.
    bool Timeout();

private:
    enum class TState { Key, AfterEscape, ControlSequence, SingleShift };
    TState FState = TState::Key;
};

}  // namespace sarvonite
