// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/session/nsm_client.h"

#include <lo/lo.h>

#include <cstring>

namespace echolad {

namespace {

// The application name the manager shows.
constexpr char kNsmApplicationName[] = "Эхолад";

// liblo aligns arguments to 4 bytes while the lo_arg union asks for 8: they
// are read through their address, not as members of the union.
std::string StringArgument(const char* types, lo_arg** argv, int argc, int index) {
    if (index >= argc || types[index] != 's') return {};
    return reinterpret_cast<const char*>(argv[index]);
}

int32_t IntArgument(const char* types, lo_arg** argv, int argc, int index, int32_t fallback) {
    if (index >= argc || types[index] != 'i') return fallback;
    int32_t value = 0;
    std::memcpy(&value, argv[index], sizeof value);
    return value;
}

void QuietServerError(int, const char*, const char*) {}

}  // namespace

NsmClient::~NsmClient() {
    if (server_ != nullptr) lo_server_free(static_cast<lo_server>(server_));
    if (manager_ != nullptr) lo_address_free(static_cast<lo_address>(manager_));
}

bool NsmClient::Connect(const std::string& url, std::string& error) {
    url_ = url;
    if (url.rfind("osc.udp://", 0) != 0) {
        error = "NSM_URL \"" + url + "\" is not an osc.udp:// address";
        return false;
    }
    lo_address address = lo_address_new_from_url(url.c_str());
    const char* port = address != nullptr ? lo_address_get_port(address) : nullptr;
    const char* host = address != nullptr ? lo_address_get_hostname(address) : nullptr;
    if (address == nullptr || port == nullptr || port[0] == '\0' || host == nullptr ||
        host[0] == '\0' || lo_address_get_protocol(address) != LO_UDP) {
        if (address != nullptr) lo_address_free(address);
        error = "NSM_URL \"" + url + "\" does not parse as osc.udp://HOST:PORT/";
        return false;
    }
    managerPort_ = port;
    manager_ = address;
    // A port the system picks.
    lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, QuietServerError);
    if (server == nullptr) {
        error = "no UDP socket for the session manager: " + std::string(std::strerror(errno));
        return false;
    }
    lo_server_add_method(server, nullptr, nullptr,
                         reinterpret_cast<lo_method_handler>(&NsmClient::OnMessage), this);
    server_ = server;
    return true;
}

bool NsmClient::Announce(const std::string& capabilities, const std::string& executable,
                         int32_t pid, std::string& error) {
    lo_message message = lo_message_new();
    lo_message_add_string(message, kNsmApplicationName);
    lo_message_add_string(message, capabilities.c_str());
    lo_message_add_string(message, executable.c_str());
    lo_message_add_int32(message, kNsmApiMajor);
    lo_message_add_int32(message, kNsmApiMinor);
    lo_message_add_int32(message, pid);
    const int sent =
        lo_send_message_from(static_cast<lo_address>(manager_), static_cast<lo_server>(server_),
                             kNsmAnnouncePath, message);
    lo_message_free(message);
    if (sent < 0) {
        const char* why = lo_address_errstr(static_cast<lo_address>(manager_));
        error = "the announce to " + url_ + " was not sent: " + (why != nullptr ? why : "?");
        return false;
    }
    return true;
}

bool NsmClient::AwaitAnnounceAnswer(int timeoutMs, NsmMessage& answer) {
    const auto isAnswer = [](const NsmMessage& m) {
        return m.kind == NsmMessage::Kind::AnnounceReply ||
               m.kind == NsmMessage::Kind::AnnounceError;
    };
    // A poll at a time, in steps, until the deadline: a reply may follow
    // other traffic.
    const int step = 50;
    for (int waited = 0;; waited += step) {
        for (auto it = received_.begin(); it != received_.end(); ++it) {
            if (isAnswer(*it)) {
                answer = *it;
                received_.erase(it);
                return true;
            }
        }
        if (waited >= timeoutMs) return false;
        lo_server_recv_noblock(static_cast<lo_server>(server_), step);
    }
}

std::vector<NsmMessage> NsmClient::Receive(int timeoutMs) {
    lo_server server = static_cast<lo_server>(server_);
    if (server != nullptr && received_.empty()) lo_server_recv_noblock(server, timeoutMs);
    while (server != nullptr && lo_server_recv_noblock(server, 0) > 0) {
    }
    std::vector<NsmMessage> out;
    out.swap(received_);
    return out;
}

int NsmClient::OnMessage(const char* path, const char* types, void** argvIn, int argc, void* msg,
                         void* self) {
    auto& client = *static_cast<NsmClient*>(self);
    auto** argv = reinterpret_cast<lo_arg**>(argvIn);
    // Only the manager speaks to us.
    lo_address source = lo_message_get_source(static_cast<lo_message>(msg));
    const char* port = source != nullptr ? lo_address_get_port(source) : nullptr;
    if (port == nullptr || client.managerPort_ != port) return 0;
    NsmMessage m;
    m.path = path;
    const std::string address = path;
    if (address == "/reply" && StringArgument(types, argv, argc, 0) == kNsmAnnouncePath) {
        m.kind = NsmMessage::Kind::AnnounceReply;
        m.text = StringArgument(types, argv, argc, 1);
        m.manager = StringArgument(types, argv, argc, 2);
        m.capabilities = StringArgument(types, argv, argc, 3);
    } else if (address == "/error" && StringArgument(types, argv, argc, 0) == kNsmAnnouncePath) {
        m.kind = NsmMessage::Kind::AnnounceError;
        m.code = IntArgument(types, argv, argc, 1, kNsmErrGeneral);
        m.text = StringArgument(types, argv, argc, 2);
    } else if (address == kNsmOpenPath && argc >= 3 && std::strncmp(types, "sss", 3) == 0) {
        m.kind = NsmMessage::Kind::Open;
        m.path = StringArgument(types, argv, argc, 0);
        m.displayName = StringArgument(types, argv, argc, 1);
        m.clientId = StringArgument(types, argv, argc, 2);
    } else if (address == kNsmSavePath) {
        m.kind = NsmMessage::Kind::Save;
    } else if (address == "/nsm/client/session_is_loaded") {
        m.kind = NsmMessage::Kind::SessionLoaded;
    }
    client.received_.push_back(std::move(m));
    return 0;
}

void NsmClient::Send(const char* path, void* message) {
    lo_send_message_from(static_cast<lo_address>(manager_), static_cast<lo_server>(server_), path,
                         static_cast<lo_message>(message));
    lo_message_free(static_cast<lo_message>(message));
}

void NsmClient::Reply(const std::string& path, const std::string& text) {
    lo_message message = lo_message_new();
    lo_message_add_string(message, path.c_str());
    lo_message_add_string(message, text.c_str());
    Send("/reply", message);
}

void NsmClient::Error(const std::string& path, int32_t code, const std::string& text) {
    lo_message message = lo_message_new();
    lo_message_add_string(message, path.c_str());
    lo_message_add_int32(message, code);
    lo_message_add_string(message, text.c_str());
    Send("/error", message);
}

int NsmClient::Fd() const {
    return server_ != nullptr ? lo_server_get_socket_fd(static_cast<lo_server>(server_)) : -1;
}

}  // namespace echolad
