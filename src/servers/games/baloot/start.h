// The start of the Baloot room server: settings, log refresh and rooms, the
// error file and start banner, the server frame with the Baloot game sink,
// the publication of every room every 10 seconds and the route-less web
// port; then it waits for SIGINT or SIGTERM, or for the web port's listener
// to stop (the process then ends with status 1).
//
// The periodic jobs of the game side are all started here: the log refresh
// (5 minutes) and the room publication (10 seconds); the frame starts its
// own (design.md, section 3).
//
// Thread-safety: `Main` runs once, on the process's main thread, before any
// other thread exists. `PublishRooms` may be called from any thread that may
// block.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace baloot::start {

// The periodic jobs repeat only while it is false; set when the process
// stops on a signal.
extern std::atomic<bool> Stopping;

// Where one publication pass sends each room: its ping, and its rule text
// with name, description and room type number.
struct Publisher {
  std::function<void(const std::string& roomName)> ping;
  std::function<void(const std::string& roomName, const std::string& roomDesc, const std::string& ruleText,
                     int roomType)>
      publish;
};

// The database room ping (game 37, ping type 2) on a task of its own and the
// frame's room publication.
Publisher FramePublisher();

// One pass over the rooms loaded now, in order.
void PublishRooms(const Publisher& publisher);

// The process entry: returns the exit status.
int Main(int argc, char** argv);

}  // namespace baloot::start
