/*
 * Gathers outgoing bytes in a fixed buffer and hands each full block to the link's sendTraced.
 * Callers write as often as they like and end with flush, which sends the remainder. Once a send
 * fails, both refuse until init starts over.
 */
#include "servers/link_writer.h"

#include <cstring>

#include "servers/server_link.h"

namespace fnstand {

void LinkWriter::init(ServerLink& link) {
  link_ = &link;
  fill_ = 0;
  last_error_ = rc::Ok;
}

ResultCode LinkWriter::send_buffer() {
  const ResultCode r = link_->sendTraced(buffer_.data(), fill_);
  fill_ = 0;
  if (r != rc::Ok) last_error_ = r;
  return r;
}

ResultCode LinkWriter::write(const void* bytes, std::size_t count) {
  if (last_error_ != rc::Ok) return last_error_;
  if (count > kBlock) link_->log().printf("send big count %u \n", static_cast<unsigned>(count));
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  // The >= sends a block the moment it fills, keeping fill_ below kBlock between writes: with 1000
  // bytes waiting, a write of 100 completes the block with 24 and keeps 76.
  while (fill_ + count >= kBlock) {
    const std::size_t part = kBlock - fill_;
    std::memcpy(buffer_.data() + fill_, in, part);
    fill_ = kBlock;
    in += part;
    count -= part;
    link_->log().write("Send data to server OFD..\n");
    if (const ResultCode r = send_buffer(); r != rc::Ok) return r;
  }
  if (count != 0) {
    std::memcpy(buffer_.data() + fill_, in, count);
    fill_ += count;
  }
  return rc::Ok;
}

ResultCode LinkWriter::flush() {
  if (last_error_ != rc::Ok) return last_error_;
  if (fill_ == 0) return rc::Ok;
  return send_buffer();
}

}  // namespace fnstand
