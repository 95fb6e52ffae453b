// A callback object that records what a command delivered (info lines,
// error text, text, records, messages, prompts, progress) for assertions,
// answers prompts from a queue and fails a prompt when the queue is empty.
#ifndef ORVEL_TESTS_CLIENT_RECORDINGUSER_H
#define ORVEL_TESTS_CLIENT_RECORDINGUSER_H

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "client/clientprogress.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "tests/support/rendered.h"

// Stands in for a user interface in tests: output callbacks append a line to one shared event
// list, so a test can check the order across different kinds of output, while records and messages
// go to lists of their own. A test sets the answers, the input and the integer results before
// running a command, and reads the lists afterwards. Progress reports write into the same event
// list through a pointer back to this object, so it must outlive them.
class RecordingUser : public ClientUser {
public:
    using ClientUser::AskUser;
    using Vars = std::vector<std::pair<std::string, std::string>>;

    static std::string Str(const StrPtr &p) {
        return std::string(p.Text(), static_cast<size_t>(p.Length()));
    }

    // "info <level> <text>", "error <text>", "text <bytes>", "binary <bytes>",
    // "prompt <text>", "progress ...", in the order they came.
    std::vector<std::string> events;
    // Fields are kept as pairs in the order the dictionary gives them, so repeated names would
    // stay visible.
    std::vector<Vars> records;
    std::vector<ErrorState> messages;  // every ShowMessage, detached
    std::deque<std::string> answers;
    std::string input;  // what SupplyInput gives
    int partialResult = 0;
    int finished = 0;
    int wantsProgress = 0;

    void WriteInfoLine(char level, const StrPtr &text) override {
        events.push_back(std::string("info ") + level + " " + Str(text));
    }
    void WriteErrorText(const StrPtr &text) override { events.push_back("error " + Str(text)); }
    void WriteText(const char *data, int n) override {
        events.push_back("text " + std::string(data, static_cast<size_t>(n)));
    }
    void WriteBinary(const char *data, int n) override {
        events.push_back("binary " + std::string(data, static_cast<size_t>(n)));
    }
    void ShowRecord(StrDict *record) override {
        Vars v;
        StrPtr name, value;
        // Walks the entries by index from 0 until EntryAt reports that there is none; an empty
        // dictionary adds an empty record.
        for (int i = 0; record->EntryAt(i, name, value); ++i) v.emplace_back(Str(name), Str(value));
        records.push_back(v);
    }
    int ShowPartialRecord(StrDict *) override { return partialResult; }
    void ShowMessage(ErrorState *e) override {
        // The copy is taken before the base class handles the error, so the list holds the message
        // as it arrived.
        ErrorState copy(*e);
        copy.Detach();
        messages.push_back(copy);
        ClientUser::ShowMessage(e);
    }
    void AskUser(const StrPtr &prompt, StrBuf *response, int, int, ErrorState *e) override {
        // Logged before the queue is looked at, so a prompt that fails for want of an answer still
        // shows up in the events.
        events.push_back("prompt " + Str(prompt));
        if (answers.empty()) {
            // Clears the response so that no earlier text passes for an answer. With two answers
            // queued, the third prompt ends here.
            response->MakeEmpty();
            e->Post(MsgClient::EofTerminal);
            return;
        }
        response->Set(answers.front().c_str());
        answers.pop_front();
    }
    void SupplyInput(StrBuf *buf, ErrorState *) override { buf->Set(input.c_str()); }
    void CommandFinished() override { ++finished; }
    int WantsProgress() override { return wantsProgress; }

    // Logs its own creation and destruction as well, so a test can see whether a report was
    // deleted and whether that came after Done.
    class Progress : public ProgressReport {
    public:
        Progress(RecordingUser *u, int type) : user(u) {
            user->events.push_back("progress new " + std::to_string(type));
        }
        ~Progress() override { user->events.push_back("progress gone"); }
        void Description(const StrPtr &d, int units) override {
            user->events.push_back("progress desc " + Str(d) + " " + std::to_string(units));
        }
        void Total(int64_t n) override {
            user->events.push_back("progress total " + std::to_string(n));
        }
        void Update(int64_t n) override {
            user->events.push_back("progress update " + std::to_string(n));
        }
        void Done(int kind) override {
            user->events.push_back("progress done " + std::to_string(kind));
        }

    private:
        RecordingUser *user;
    };
    // The caller gets the only pointer to the new report and has to delete it; "progress gone"
    // appears at that moment.
    ProgressReport *MakeProgress(int type) override { return new Progress(this, type); }

    // The rendered texts of the messages shown.
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> out;
        for (const ErrorState &e : messages) out.push_back(Rendered(e));
        return out;
    }
};

#endif  // ORVEL_TESTS_CLIENT_RECORDINGUSER_H
