#pragma once

#include <QString>

#include <functional>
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
    // Gets the result of a read, on the main thread.
    using Done = std::function<void(Result)>;

    virtual ~SelectedTextReader() = default;
    // Whatever is selected now has been seen: only a later selection counts (watching begins).
    virtual void markSeen() {}
    // Reads the selection; done gets the result at once, or once a read that waits for another
    // application (away from the main thread) has ended.
    virtual void read(Done done) = 0;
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

    void read(Done done) override { readFrom(0, std::move(done)); }

private:
    void readFrom(size_t index, Done done)
    {
        if (index >= readers_.size()) {
            done(Result::nothing());
            return;
        }
        readers_[index]->read([this, index, done = std::move(done)](Result result) mutable {
            if (result.outcome != Result::Outcome::Nothing) {
                done(std::move(result));
                return;
            }
            readFrom(index + 1, std::move(done));
        });
    }

    std::vector<SelectedTextReader*> readers_;
};

} // namespace tn
