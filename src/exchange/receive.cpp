#include <exception>
#include <vector>

#include "console/form.h"

namespace veltor {

// Reads what is queued and hands every reply frame it completes on. Nothing here may end
// reception: a failed read or a frame that fails to process is dropped without a box, and the
// frames after it and later events are handled as before.
void TForm1::BComPort1RxChar(QObject* /*Sender*/, int Count) {
  if (!SurveyActive) return;  // the bytes stay queued and lead the next event's chunk
  std::vector<std::string> payloads;
  try {
    payloads = Assembler.Feed(BComPort1.ReadStr(Count));
  } catch (const std::exception&) {
    return;
  }
  for (const std::string& payload : payloads) {
    // An echoed request has no reply letters, so it arrives here empty.
    if (payload.empty()) continue;
    try {
      if (ReplySink) {
        ReplySink(payload);
      } else {
        ProcessReply(payload);
      }
    } catch (const std::exception&) {
    }
  }
}

}  // namespace veltor
