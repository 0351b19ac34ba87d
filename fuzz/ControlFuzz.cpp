// The control channel's bytes from a phone, read by the PC as its connection manager reads them:
// message after message, the first byte choosing what the PC expects (a message, or a verdict
// after a password). Every message uses bytes it was given and at least one; a broken one says
// why. The same bytes are read as the phone reads the PC's.
#include "ControlCodec.h"
#include "ExactBytes.h"

#include <cstdlib>

namespace {

using ControlCodec::PcExpects;
using Kind = ControlCodec::PhoneMessage::Kind;

void readAsPhoneBytes(std::string_view bytes, PcExpects expects) {
    while (!bytes.empty()) {
        const ControlCodec::PhoneMessage m = ControlCodec::readPhoneMessage(bytes, expects);
        if (m.kind == Kind::Incomplete) {
            if (m.used != 0)
                std::abort();
            return;
        }
        if (m.kind == Kind::Broken) {
            if (m.problem.empty())
                std::abort();
            return;
        }
        if (m.used == 0 || m.used > bytes.size())
            std::abort();
        if (m.kind == Kind::Info && (m.info.name.size() * 2 > m.used || m.info.model.size() * 2 > m.used))
            std::abort();
        expects = m.kind == Kind::Verdict ? PcExpects::VerdictTail : PcExpects::Message;
        bytes.remove_prefix(m.used);
    }
}

void readAsPcBytes(std::string_view bytes, uint8_t key) {
    while (!bytes.empty()) {
        const ControlCodec::PcMessage m = ControlCodec::readPcMessage(bytes, key);
        if (m.kind == ControlCodec::PcMessage::Kind::Incomplete ||
            m.kind == ControlCodec::PcMessage::Kind::Broken)
            return;
        if (m.used == 0 || m.used > bytes.size() || m.password.size() > ControlCodec::kPasswordLimit)
            std::abort();
        bytes.remove_prefix(m.used);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const ExactBytes input(data + 1, size - 1);
    readAsPhoneBytes(input.chars(), data[0] & 1 ? PcExpects::Verdict : PcExpects::Message);
    readAsPcBytes(input.chars(), data[0]);
    return 0;
}
