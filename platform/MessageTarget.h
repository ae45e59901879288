#pragma once
// Stand-in for SendMessage to a window: a synchronous call that returns only after the
// receiver handled the message, so pointer parameters stay valid during the call.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class MessageTarget {
  public:
    virtual ~MessageTarget() = default;
    virtual intptr_t Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
};

// A null target means "report nothing".
inline intptr_t SendToTarget(MessageTarget* target, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return target ? target->Send(msg, wParam, lParam) : 0;
}

// Records every message (thread-safe); for tests and diagnostics. Pointer parameters are
// only valid during Send, so a receiver that needs their contents passes a decoder.
class RecordingMessageTarget : public MessageTarget {
  public:
    struct Entry {
        uint32_t msg;
        uintptr_t wParam;
        intptr_t lParam;
        std::string text; // filled by the decoder, if any
    };
    using Decoder = std::function<std::string(uint32_t msg, uintptr_t wParam, intptr_t lParam)>;

    explicit RecordingMessageTarget(Decoder decoder = {}, intptr_t reply = 0)
        : m_decoder(std::move(decoder)), m_reply(reply) {}

    intptr_t Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        Entry e{msg, wParam, lParam, m_decoder ? m_decoder(msg, wParam, lParam) : std::string()};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(e));
        return m_reply;
    }
    std::vector<Entry> Entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    std::vector<uint32_t> Messages() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uint32_t> out;
        for (const auto& e : m_entries)
            out.push_back(e.msg);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Decoder m_decoder;
    intptr_t m_reply;
};
