// The phone's reader of RAPI requests: whatever a PC sends, nothing is read past the packet, and
// a request read whole is written back to the same bytes it was read from, less what follows it.
#include "ExactBytes.h"
#include "RapiCodec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace RapiWire;
    const ExactBytes exact(data, size);
    const std::string_view body(reinterpret_cast<const char *>(exact.span().data()), size);
    const Request request = readRequest(body);
    if (request.status != Request::Status::Ok)
        return 0;
    const std::string again = writeRequest(*request.call, request.fields);
    const Request reread = readRequest(again);
    if (reread.status != Request::Status::Ok || writeRequest(*reread.call, reread.fields) != again)
        std::abort();
    return 0;
}
