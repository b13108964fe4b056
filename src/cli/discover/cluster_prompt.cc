/*
 * Repeats a yes-or-no question until a line settles it or the input runs out.
 */
#include "cli/discover/cluster_prompt.h"

#include <string>

#include "cli/output/ascii_lower_case.h"

namespace qavo::cli {

Result<bool> PromptCreateCluster(std::istream& in, std::ostream& out) {
  while (true) {
    // Flushed because the question ends without a newline and has to be visible before the read
    // waits.
    out << "Do you wish to create the specified cluster? (Y/n) " << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) return Fail(Error("no answer: end of input"));
    std::erase(answer, '\n');
    answer = AsciiLowerCase(answer);
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    out << "Please chose yes(y) or no(n)!\n";
  }
}

}  // namespace qavo::cli
