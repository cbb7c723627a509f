// Asking: prompt, one line, terminator removed, nothing else touched.
#include "common/asking.h"

#include <istream>
#include <ostream>

namespace brelvanto {

std::string ask(std::string_view prompt, std::istream& in, std::ostream& out) {
  out << prompt << std::flush;
  std::string reply;
  if (!std::getline(in, reply)) {
    // End of input: an empty reply, and no further read may block or fail.
    in.clear(std::ios::eofbit);
  }
  if (!reply.empty() && reply.back() == '\r') reply.pop_back();
  return reply;
}

std::string ask(std::string_view prompt, std::istream& in, std::ostream& out,
                PassObserver& observer) {
  observer.asking(prompt);
  return ask(prompt, in, out);
}

}  // namespace brelvanto
