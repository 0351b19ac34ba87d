// The PC's reader of RAPI replies. The input: a call's id (1 byte), the size each output buffer of
// the request asks for (4 bytes), then the reply's body. Whatever comes, nothing is read past the
// body, and no reply gives more bytes than the request asked for.
#include "ExactBytes.h"
#include "RapiCodec.h"

#include <cstdlib>

namespace {

using namespace RapiWire;

Fields requestOf(const CallLayout &call, uint32_t size) {
    Fields fields;
    for (const FieldLayout &field : call.request)
        fields.push_back(field.kind == Kind::Str || field.kind == Kind::OStr ? text(u"\\*.*") : u32(size));
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5)
        return 0;
    const CallLayout *call = findCall(data[0]);
    if (!call)
        call = &allCalls().front();
    uint32_t asked = 0;
    Cursor(std::string_view(reinterpret_cast<const char *>(data + 1), 4)).u32(&asked);
    const Fields request = requestOf(*call, asked);
    const ExactBytes body(data + 5, size - 5);
    const Reply reply = readReply(*call, request, body.chars());
    if (reply.status != ReplyStatus::Ok)
        return 0;
    for (size_t i = 0; i < call->reply.size(); ++i) {
        const FieldLayout &field = call->reply[i];
        const bool bounded = field.kind == Kind::Counted || field.kind == Kind::Optional;
        if (bounded &&
            reply.fields[i].bytes.size() > std::min(field.maxBytes, field.from < 0 ? kPacketLimit : asked))
            std::abort();
    }
    return 0;
}
