/*
 * Gathers the problems of one run into a single thrown Refusal, counting them all but keeping the
 * text of only the first most_.
 */
#include "pack/refusal.h"

void Refusals::Add(std::string problem) {
  if (shown_.size() < most_) shown_.push_back(std::move(problem));
  ++count_;
}

void Refusals::ThrowIfAny() const {
  if (count_ == 0) return;
  if (count_ == 1) throw Refusal(shown_.front());
  std::string message = std::to_string(count_) + " problems with the sources; nothing was written:";
  for (const std::string& problem : shown_) message += "\n  " + problem;
  // With 25 problems and 20 kept, the last line says 5 more.
  if (count_ > shown_.size())
    message += "\n  and " + std::to_string(count_ - shown_.size()) +
               " more (--verbose names them all); mend these and build again";
  throw Refusal(message);
}
