// The success flag that every stored-procedure transaction record carries
// first. A record belongs to the task that made it; its caller reads `State`
// after `DoAction` has returned on that same task.
#pragma once

namespace baloot::database {

struct Trans_base {
  // True when the procedure answered as the transaction requires; false
  // before the call and after any failure.
  bool State = false;
};

}  // namespace baloot::database
