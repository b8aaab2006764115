#pragma once

#include <QString>

#include <utility>

// The codes of the core's own refusals; the engine's result codes are negative.
namespace OutcomeCode {
constexpr int Refused = 1;     // a check before the operation stopped it (audit line, target, lock)
constexpr int NotSafe = 2;     // erasing would lose readings, so the collector was left as it is
constexpr int NotSaved = 3;    // the collector changed, but a file of ours could not follow it
constexpr int NothingToDo = 4; // the collector had nothing to give
constexpr int NotErased = 5;   // the collector took the erase command, yet its count does not show it erased
} // namespace OutcomeCode

// What an operation of the core came to: done, or a code and the reason in the operator's
// Spanish words (lower case, to follow a colon). The code is the one the layer below gave
// (a link or collector result, say) or the operation's own; the face chooses its words and
// its exit code from it. Cheap to copy, and a caller that drops one gets a warning.
class [[nodiscard]] Outcome
{
public:
    static Outcome Done() { return Outcome(); }
    static Outcome Failed(int code, QString reason) { return Outcome(code, std::move(reason)); }

    bool IsDone() const { return m_done; }
    explicit operator bool() const { return m_done; }
    // 0 when done.
    int Code() const { return m_code; }
    // Empty when done.
    const QString& Reason() const { return m_reason; }

private:
    Outcome() = default;
    Outcome(int code, QString reason) : m_done(false), m_code(code), m_reason(std::move(reason)) {}

    bool m_done = true;
    int m_code = 0;
    QString m_reason;
};

// An outcome that carries a value when done (a default one when not).
template <typename T> class [[nodiscard]] OutcomeOf
{
public:
    OutcomeOf(T value) : m_outcome(Outcome::Done()), m_value(std::move(value)) {}
    OutcomeOf(Outcome failure) : m_outcome(std::move(failure)) {}

    bool IsDone() const { return m_outcome.IsDone(); }
    explicit operator bool() const { return m_outcome.IsDone(); }
    int Code() const { return m_outcome.Code(); }
    const QString& Reason() const { return m_outcome.Reason(); }
    const Outcome& Status() const { return m_outcome; }

    const T& Value() const { return m_value; }
    const T& operator*() const { return m_value; }
    const T* operator->() const { return &m_value; }

private:
    Outcome m_outcome;
    T m_value{};
};
