#pragma once
// The model services of a test, over the fake model server: a gateway, the client and the
// capability queue on a manual clock and scheduler, keys in memory, and one enabled text
// profile that points at the server. Tests of model runs derive from it.
#include <QObject>
#include <memory>

#include "fake_llm_server.h"
#include "host/net/gateway.h"
#include "logic/ai/capability_jobs.h"
#include "logic/ai/model_client.h"
#include "logic/ai/profile_store.h"
#include "manual_time.h"
#include "memory_secret_store.h"
#include "store/kvstore.h"

namespace penvale::testing {

class ModelRigTest : public QObject {
 protected:
  /// False when the server could not listen.
  bool startRig() {
    server_ = std::make_unique<FakeLlmServer>();
    if (!server_->listen()) return false;
    gateway_ = std::make_unique<host::NetworkGateway>();
    kv_ = KvStore::open(QStringLiteral(":memory:"));
    scheduler_ = std::make_unique<ManualScheduler>(clock_);
    profiles_ = std::make_unique<ai::ProfileStore>(*kv_, secrets_, clock_);
    client_ = std::make_unique<ai::ModelClient>(*gateway_, clock_, *scheduler_);
    runner_ = std::make_unique<ai::CapabilityRunner>(*profiles_, *client_, *kv_, clock_);
    ai::ModelProfile text = ai::defaultProfile();
    text.enabled = true;
    text.baseUrl = server_->url(QStringLiteral("/v1"));
    text.apiKey = QStringLiteral("sk-text");
    profiles_->saveProfile(text);
    return true;
  }
  /// Users of the queue first, the server last.
  void stopRig() {
    runner_.reset();
    client_.reset();
    gateway_.reset();
    server_.reset();
  }

  std::unique_ptr<FakeLlmServer> server_;
  std::unique_ptr<host::NetworkGateway> gateway_;
  std::unique_ptr<KvStore> kv_;
  ManualClock clock_{1767225600000};
  std::unique_ptr<ManualScheduler> scheduler_;
  MemorySecretStore secrets_;
  std::unique_ptr<ai::ProfileStore> profiles_;
  std::unique_ptr<ai::ModelClient> client_;
  std::unique_ptr<ai::CapabilityRunner> runner_;
};

}  // namespace penvale::testing
