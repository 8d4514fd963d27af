// The download engine of the link: what the instrument sends while no communication task
// holds the line.
#include "ZOLTLink.h"

void TZOLTLink::DefaultReceiveHandler(void* Sender, const unsigned char* Buffer, int Count) {
  // The download state machine reads the instrument's memory from here. Until it runs, the
  // line is idle between tasks and received blocks are only traced and shown.
}
