#pragma once

#include <QString>

#include <vector>

namespace tn {

// Reads the text the user has selected in the active application. Main thread only.
class SelectedTextReader {
public:
    struct Result {
        enum class Outcome {
            Text,    // text holds the selection (not yet normalised)
            Nothing, // no selection found: another reader may try
            Refused, // the selection is in a password field: nobody reads it
        };
        Outcome outcome = Outcome::Nothing;
        QString text;

        static Result found(QString text) { return {Outcome::Text, std::move(text)}; }
        static Result nothing() { return {}; }
        static Result refused() { return {Outcome::Refused, {}}; }
    };

    virtual ~SelectedTextReader() = default;
    // Whatever is selected now has been seen: only a later selection counts (watching begins).
    virtual void markSeen() {}
    virtual Result read() = 0;
};

// Asks its readers in order; the first that finds text or refuses decides.
class ChainedSelectionReader final : public SelectedTextReader {
public:
    explicit ChainedSelectionReader(std::vector<SelectedTextReader*> readers) : readers_(std::move(readers)) {}

    void markSeen() override
    {
        for (SelectedTextReader* reader : readers_) {
            reader->markSeen();
        }
    }

    Result read() override
    {
        for (SelectedTextReader* reader : readers_) {
            Result result = reader->read();
            if (result.outcome != Result::Outcome::Nothing) {
                return result;
            }
        }
        return Result::nothing();
    }

private:
    std::vector<SelectedTextReader*> readers_;
};

} // namespace tn
