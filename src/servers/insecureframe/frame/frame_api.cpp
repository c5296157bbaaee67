// Placeholder until the game frame lands: nothing runs, every call is a no-op.
#include "servers/insecureframe/frame/frame_api.h"

namespace baloot::insecureframe::frame {

bool RunFrameWithLogServer(std::shared_ptr<GameSink>, const std::string&, const std::string&, int,
                           const std::string&, FrameSettings) {
  return false;
}
void StopFrame() {}
void UpdateRoomList(const std::string&, const std::string&, const std::string&, int) {}
void UpdateRoomOnline(const std::string&, int) {}
void GetOneRobotEnterTable(int, std::int64_t, std::int64_t) {}

}  // namespace baloot::insecureframe::frame
