// The JSON API on the web server, wired to the valve network, the run history and the tokens.
#include <QDateTime>

#include "base/Text.h"
#include "gateway/Gateway.h"

namespace zn {

void Gateway::InitApi() {
    apiTokens_ = std::make_unique<ApiTokens>(*ini_);
    api_ = std::make_unique<ApiService>(valves_->Registry, *apiSwitch_, log_);
    api_->StartedMs = QDateTime::currentMSecsSinceEpoch();
    api_->Recorder = recorder_.get();
    api_->CheckToken = [this](std::string_view authorization) { return apiTokens_->Check(authorization); };
    api_->OnLimitReached = [this](const ZonvelDevice& valve) {
        return valves_->Control.OnLimitReached(valve);
    };
    api_->LineOpen = [this] { return valves_->Link.LineOpen(); };
    api_->CorsOrigin = [this] {
        return Trim(RemoveChar(ini_->GetIniSetting(kSettingsSection, "ApiCorsOrigin", "", kZonvelIni), '"'));
    };
    tcpServer_->dispatcher().Api = [this](Request& request, Response& response) {
        api_->Answer(request, response);
    };
}

}  // namespace zn
