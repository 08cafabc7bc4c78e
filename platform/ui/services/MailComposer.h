#pragma once
// Whether mail can be sent from here, and the messages handed to the mail screen. The default
// records and answers `available`.
#include <string>
#include <vector>

namespace ui {

class MailComposer {
public:
    struct Message {
        std::vector<std::string> recipients;
        std::string subject;
        std::string body;
    };
    virtual ~MailComposer() = default;
    virtual bool canSendMail() const { return available; }
    virtual void compose(const Message& m) { composed.push_back(m); }
    bool available = false;
    std::vector<Message> composed;
};

}  // namespace ui
