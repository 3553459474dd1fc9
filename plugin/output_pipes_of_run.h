// OutputPipesOfRun: keeps the output pipes and consumers of an R session no
// longer than the session.
//
// The five output slots of the tool hold the pipe instances (current and
// spare) and the consumer of each output while R runs; those instances live
// in the session's pipe folder. Destroying this lets every slot's consumer,
// current and spare instance go, so that the owner can remove the folder
// after it. It neither makes nor arms anything itself. Engine thread.
#pragma once

namespace KBT {

class RInterface;

class OutputPipesOfRun {
 public:
  explicit OutputPipesOfRun(RInterface& tool) : tool_(tool) {}
  ~OutputPipesOfRun();
  OutputPipesOfRun(const OutputPipesOfRun&) = delete;
  OutputPipesOfRun& operator=(const OutputPipesOfRun&) = delete;

 private:
  RInterface& tool_;
};

}  // namespace KBT
