#include "protocol/frame_assembler.h"

namespace veltor {

namespace {
constexpr char kUpperHex[] = "0123456789ABCDEF";
}

std::vector<std::string> FrameAssembler::Feed(std::string_view chunk) {
  std::vector<std::string> frames;
  for (char c : chunk) {
    if (c == '#') {
      inFrame_ = true;
      rawLength_ = 0;
      payload_.clear();
      continue;
    }
    if (!inFrame_) continue;
    if (c == '\r') {
      frames.push_back(std::move(payload_));
      payload_.clear();
      inFrame_ = false;
      rawLength_ = 0;
      continue;
    }
    if (++rawLength_ > kMaxFrameLength) {
      Reset();
      continue;
    }
    if (c >= 'G' && c <= 'V') payload_.push_back(kUpperHex[c - 'G']);
  }
  return frames;
}

void FrameAssembler::Reset() {
  inFrame_ = false;
  rawLength_ = 0;
  payload_.clear();
}

}  // namespace veltor
