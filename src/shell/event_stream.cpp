/*
 * Serves each open event stream by letting the HTTP library pull bytes from a per-stream buffer.
 * An emitted event reaches the stream's listener, which appends a frame and resumes the
 * connection; the read callback drains the buffer and suspends the connection once it is empty.
 * The set of open streams, the listener and the response's holder share ownership of a subscriber,
 * and the response's free callback undoes all three. Code that visits every stream copies the set
 * first, so the set's lock is not held while a subscriber's lock is taken.
 */
#include "shell/event_stream.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.hpp"
#include "shell/http_answer.hpp"
#include "util/json.hpp"

namespace qlm::shell {

// One open event stream.
struct EventSubscriber {
  Mutex lock;
  MHD_Connection* connection = nullptr;
  std::string out GUARDED_BY(lock);            // frames not yet handed to the library
  bool heartbeat_due GUARDED_BY(lock) = true;  // the first one sends the head at once
  // Pairs each suspend with a single resume, however many events arrive in between.
  bool suspended GUARDED_BY(lock) = false;
  bool closed GUARDED_BY(lock) = false;  // the server is stopping
  bool gone GUARDED_BY(lock) = false;    // the library has let the stream go
  int listener = -1;
  EventStreams* streams = nullptr;
};

namespace {

using SubscriberHolder = std::shared_ptr<EventSubscriber>;

constexpr std::string_view kHeartbeat = ": keep-alive\n\n";
constexpr size_t kStreamBlock = 16 * 1024;

void resume_stream(EventSubscriber& sub) REQUIRES(sub.lock) {
  if (sub.suspended) {
    sub.suspended = false;
    MHD_resume_connection(sub.connection);
  }
}

// Pending frames go before the heartbeat, so the comment cannot land inside a half-sent frame.
// With 20000 bytes queued and max 16000, one call sends 16000 and the next 4000. A closed stream
// ends at once, dropping what is still queued.
ssize_t read_stream(void* cls, uint64_t, char* buf, size_t max) {
  EventSubscriber& sub = **static_cast<SubscriberHolder*>(cls);
  MutexLock lk(sub.lock);
  if (sub.closed) return MHD_CONTENT_READER_END_OF_STREAM;
  if (!sub.out.empty()) {
    size_t n = std::min(max, sub.out.size());
    std::memcpy(buf, sub.out.data(), n);
    sub.out.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  if (sub.heartbeat_due && max >= kHeartbeat.size()) {
    sub.heartbeat_due = false;
    std::memcpy(buf, kHeartbeat.data(), kHeartbeat.size());
    return static_cast<ssize_t>(kHeartbeat.size());
  }
  // Nothing to send: the connection leaves the polling loop until there is.
  sub.suspended = true;
  // The lock is still held, so an event arriving now waits, then finds the flag set and resumes
  // the connection.
  MHD_suspend_connection(sub.connection);
  return 0;
}

void free_stream(void* cls) {
  auto* holder = static_cast<SubscriberHolder*>(cls);
  // Keeps the subscriber alive to the end of this function, after the holder, the listener and the
  // set entry are gone.
  SubscriberHolder sub = *holder;
  delete holder;
  {
    MutexLock lk(sub->lock);
    sub->gone = true;
  }
  events::remove_listener(sub->listener);
  MutexLock lk(sub->streams->lock);
  sub->streams->open.erase(sub);
}

std::string sse_frame(const std::string& name, const Json& payload) {
  return "event: " + name + "\ndata: " + json_dump(payload) + "\n\n";
}

std::vector<SubscriberHolder> open_streams(EventStreams& streams) EXCLUDES(streams.lock) {
  MutexLock lk(streams.lock);
  return {streams.open.begin(), streams.open.end()};
}

}  // namespace

MHD_Result serve_events(EventStreams& streams, MHD_Connection* c) {
  auto sub = std::make_shared<EventSubscriber>();
  sub->connection = c;
  sub->streams = &streams;
  {
    MutexLock lk(streams.lock);
    if (streams.closed) return answer_text(c, 503, "The program is shutting down", true);
    streams.open.insert(sub);
  }
  // Frames that arrive before the response is queued simply collect in the buffer, as nothing is
  // suspended yet.
  sub->listener = events::add_listener([sub](const std::string& name, const Json& payload) {
    std::string frame = sse_frame(name, payload);
    MutexLock lk(sub->lock);
    if (sub->gone || sub->closed) return;
    sub->out += frame;
    resume_stream(*sub);
  });
  auto* holder = new SubscriberHolder(sub);
  MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &read_stream, holder,
                                                      &free_stream);
  if (!r) {
    free_stream(holder);
    return MHD_NO;
  }
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  // From here the response owns the holder; if queueing fails, destroying the response runs
  // free_stream.
  return queue(c, 200, r);
}

void beat_event_streams(EventStreams& streams) {
  for (const auto& sub : open_streams(streams)) {
    MutexLock lk(sub->lock);
    if (sub->gone || sub->closed) continue;
    sub->heartbeat_due = true;
    resume_stream(*sub);
  }
}

void close_event_streams(EventStreams& streams) {
  {
    // Set before the copy is taken: a stream is either already in the set and ended below, or sees
    // the flag and gets 503.
    MutexLock lk(streams.lock);
    streams.closed = true;
  }
  for (const auto& sub : open_streams(streams)) {
    MutexLock lk(sub->lock);
    sub->closed = true;
    resume_stream(*sub);
  }
}

size_t count_event_streams(EventStreams& streams) {
  MutexLock lk(streams.lock);
  return streams.open.size();
}

}  // namespace qlm::shell
