/*
 * Supplies an engine whose models count their fetches and hand out a fresh numbered command on
 * each one. CommandCountingEngine makes the engine, its CreateModel builds TCommandModel, and
 * CommandFetches reads the count back through a downcast.
 */
#include "CommandModel.h"

#include "VelaEngineRoot.h"
#include "VelaModel.h"

namespace {

class TNumberedCommand : public TInterfacedObject, public IVelaCommand {
public:
  explicit TNumberedCommand(int N) : FPrompt("command " + std::to_string(N)) {}
  std::string GetUndoPrompt() override { return FPrompt; }
  std::string GetRedoPrompt() override { return FPrompt; }
  void SetUndoPrompt(const std::string& V) override { FPrompt = V; }
  void SetRedoPrompt(const std::string& V) override { FPrompt = V; }

private:
  std::string FPrompt;
};

class TCommandModel : public TVelaModel {
public:
  using TVelaModel::TVelaModel;
  Ref<IVelaCommand> FetchCommand() override {
    ++Fetches;
    // Fetches is raised first, so the first command is numbered 1 and its prompts read "command
    // 1".
    return Ref<IVelaCommand>(MakeRef<TNumberedCommand>(Fetches).get());
  }
  int Fetches = 0;
};

class TCommandEngine : public TVelaEngineObject {
public:
  Ref<IVelaModel> CreateModel(bool ALogCommand, const Ref<IKexEngine>& AKexEngine) override {
    return Ref<IVelaModel>(MakeRef<TCommandModel>(ALogCommand, AKexEngine).get());
  }
};

}  // namespace

Ref<IVelaEngine> CommandCountingEngine() { return Ref<IVelaEngine>(MakeRef<TCommandEngine>().get()); }

int CommandFetches(const Ref<IVelaModel>& Model) {
  auto* M = dynamic_cast<TCommandModel*>(Model.get());
  return M ? M->Fetches : -1;
}
