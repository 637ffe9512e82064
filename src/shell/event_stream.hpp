#pragma once
// The loopback server's event streams: GET /events answers Server-Sent Events
// ("event: NAME\ndata: JSON\n\n") for every event the program emits (app/events). A
// stream's connection is suspended whenever there is nothing to send; an event, the
// heartbeat or the server's stop resumes it. The heartbeat is a comment written every
// kEventHeartbeatEvery, so a stream whose reader has gone is found (the second write to a
// closed socket fails) and dropped within about a second.
#include <microhttpd.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>

#include "util/mutex.hpp"

namespace qlm::shell {

inline constexpr auto kEventHeartbeatEvery = std::chrono::milliseconds(500);

struct EventSubscriber;

// Every open event stream of one server.
struct EventStreams {
  Mutex lock;
  bool closed GUARDED_BY(lock) = false;  // the server is stopping: no stream opens now
  std::set<std::shared_ptr<EventSubscriber>> open GUARDED_BY(lock);
};

// Answers GET /events on `c` with a new stream; 503 once the streams are closed.
MHD_Result serve_events(EventStreams& streams, MHD_Connection* c) EXCLUDES(streams.lock);

// Has every open stream write the heartbeat comment.
void beat_event_streams(EventStreams& streams) EXCLUDES(streams.lock);

// Ends every open stream and refuses new ones from now on.
void close_event_streams(EventStreams& streams) EXCLUDES(streams.lock);

// How many streams are open now.
size_t count_event_streams(EventStreams& streams) EXCLUDES(streams.lock);

}  // namespace qlm::shell
