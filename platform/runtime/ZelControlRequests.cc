// The control endpoint's requests: one JSON object each, with a "command"; one handler per command.

#include <json-c/json.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ZelJsonNumbers.h"
#include "platform/ZelJsonText.h"
#include "platform/runtime/ZelControlLimits.h"
#include "platform/runtime/ZelRuntimeInternal.h"

namespace {

using Runtime = ZelRuntimeState::Impl;

std::string reply(bool ok, const char *key = nullptr, const char *value = nullptr) {
  json_object *object = json_object_new_object();
  json_object_object_add(object, "ok", json_object_new_boolean(ok));
  if (key) json_object_object_add(object, key, json_object_new_string(value ? value : ""));
  std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(object);
  return text;
}

std::string errorReply(const std::string &message) { return reply(false, "error", message.c_str()); }

// A string member with its length: a JSON string may hold a NUL, where a C string would end.
std::string textOf(json_object *v) {
  return std::string(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
}

bool holdsNul(const std::string &text) { return text.find('\0') != std::string::npos; }

// The text as a JSON string, so that a NUL shows as \u0000.
std::string quoted(json_object *v) {
  return json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

std::string portWithNul(json_object *v) {
  return errorReply("The port " + quoted(v) + " holds a NUL, which no port's name does.");
}

bool isRunning(Runtime &rt) {
  std::lock_guard<std::mutex> lock(rt.mutex);
  return rt.started && !rt.stopped;
}

// Runs `body` on the lifecycle thread, so that it never overlaps starting or stopping, and only while the
// composition runs.
template <class Body>
std::string whileRunning(Runtime &rt, Body body) {
  std::string out;
  ZelDispatch_sync(rt.lifecycleQueue, [&] { out = isRunning(rt) ? body() : errorReply("The composition is not running."); });
  return out;
}

std::string status(Runtime &rt, json_object *, const std::string &) {
  bool isStarted;
  {
    std::lock_guard<std::mutex> lock(rt.mutex);
    isStarted = rt.started;
  }
  json_object *object = json_object_new_object();
  json_object_object_add(object, "ok", json_object_new_boolean(true));
  json_object_object_add(object, "started", json_object_new_boolean(isStarted));
  json_object_object_add(object, "paused", json_object_new_boolean(rt.paused.load()));
  json_object_object_add(object, "stopRequested", json_object_new_boolean(rt.owner->persistentState->isStopRequested()));
  json_object_object_add(object, "stopped", json_object_new_boolean(rt.stopped.load()));
  std::string out = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN);
  json_object_put(object);
  return out;
}

std::string pause(Runtime &rt, json_object *, const std::string &command) {
  if (command == "pause")
    rt.pauseAndWaitForRunningEvents();
  else
    rt.unpause();
  return reply(true);
}

std::string stop(Runtime &rt, json_object *, const std::string &) {
  rt.stopBehindControlRequests();
  return reply(true);
}

std::string subscribe(Runtime &rt, json_object *request, const std::string &) {
  const char *usage = "\"subscribe\" needs \"ports\": \"all\" or a list of port identifiers.";
  json_object *ports = nullptr;
  if (!json_object_object_get_ex(request, "ports", &ports)) return errorReply(usage);
  // Both forms answer alike in each state: checked first, then refused unless the composition runs.
  if (json_object_is_type(ports, json_type_string) && textOf(ports) == "all")
    return whileRunning(rt, [&] {
      rt.telemetry.subscribeAll();
      return reply(true);
    });
  if (!json_object_is_type(ports, json_type_array)) return errorReply(usage);
  std::vector<std::string> identifiers;
  for (size_t i = 0; i < json_object_array_length(ports); ++i) {
    json_object *port = json_object_array_get_idx(ports, i);
    if (!json_object_is_type(port, json_type_string)) return errorReply(usage);
    identifiers.push_back(textOf(port));
    if (holdsNul(identifiers.back())) return portWithNul(port);
  }
  // All or nothing: a misspelt port would otherwise be kept without a word. The port table is written
  // on the lifecycle thread, so it is read there.
  return whileRunning(rt, [&] {
    for (const std::string &identifier : identifiers)
      if (!rt.composition.findPort(identifier.c_str())) return errorReply("There is no port \"" + identifier + "\".");
    rt.telemetry.subscribe(identifiers);
    return reply(true);
  });
}

// The port a port request names, and its node; the reply is set when there is none.
struct PortRequest {
  std::string port;
  const zel::runtime::PortLocation *location = nullptr;
  const zel::runtime::NodeMetadata *node = nullptr;
};

bool portOf(json_object *request, const std::string &command, std::string &port, std::string &error) {
  json_object *v = nullptr;
  if (!json_object_object_get_ex(request, "port", &v) || !json_object_is_type(v, json_type_string)) {
    error = errorReply("\"" + command + "\" needs a \"port\" identifier.");
    return false;
  }
  port = textOf(v);
  if (holdsNul(port)) {
    error = portWithNul(v);
    return false;
  }
  return true;
}

// Runs `body` on the lifecycle thread with the port's node, or answers that there is no such port.
template <class Body>
std::string onPort(Runtime &rt, const std::string &port, Body body) {
  return whileRunning(rt, [&] {
    PortRequest p{port};
    p.location = rt.composition.findPort(port.c_str());
    p.node = p.location && p.location->nodeIndex < rt.composition.nodes.size()
                 ? &rt.composition.nodes[p.location->nodeIndex]
                 : nullptr;
    if (!p.node) return errorReply("There is no port \"" + port + "\".");
    ZelCompositionState *state = zelCreateCompositionState(rt.owner, "Top");
    std::string out = body(p, state);
    zelFreeCompositionState(state);
    return out;
  });
}

std::string getPortValue(Runtime &rt, json_object *request, const std::string &command) {
  std::string port, error;
  if (!portOf(request, command, port, error)) return error;
  int kind = 1;
  json_object *k = nullptr;
  if (json_object_object_get_ex(request, "kind", &k)) {
    if (!json_object_is_type(k, json_type_int) || json_object_get_int(k) < 0 || json_object_get_int(k) > 2)
      return errorReply("\"kind\" is 0 (summary), 1 (JSON) or 2 (interprocess JSON).");
    kind = json_object_get_int(k);
  }
  return onPort(rt, port, [&](const PortRequest &p, ZelCompositionState *state) {
    char *text = p.node->getPortValue ? p.node->getPortValue(state, port.c_str(), kind, 1) : nullptr;
    std::string out = text ? reply(true, "value", text) : errorReply("The port \"" + port + "\" has no value.");
    free(text);
    return out;
  });
}

std::string setPortValue(Runtime &rt, json_object *request, const std::string &command) {
  std::string port, error;
  if (!portOf(request, command, port, error)) return error;
  json_object *v = nullptr;
  if (!json_object_object_get_ex(request, "value", &v)) return errorReply("\"setPortValue\" needs a \"value\".");
  std::string value = v ? json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE) : "null";
  return onPort(rt, port, [&](const PortRequest &p, ZelCompositionState *state) {
    if (!zelGetDataForPort(state, port.c_str())) return errorReply("The port \"" + port + "\" has no value.");
    if (rt.exports.getInputPortValueProblem)
      if (char *problem = rt.exports.getInputPortValueProblem(port.c_str(), value.c_str())) {
        std::string out = errorReply(problem);
        free(problem);
        return out;
      }
    // What the value names (another process's surface) can go between the check and its use: the use's
    // own failure is the reply.
    if (rt.exports.takeInputPortValue) {
      if (char *problem = rt.exports.takeInputPortValue(port.c_str(), value.c_str())) {
        std::string out = errorReply(problem);
        free(problem);
        return out;
      }
    } else if (rt.exports.setInputPortValue)
      rt.exports.setInputPortValue(port.c_str(), value.c_str());
    else if (p.node->setPortValue)
      p.node->setPortValue(state, port.c_str(), value.c_str(), 1, 1, 1, 1, 1);
    return reply(true);
  });
}

// The count of a port's fires waiting, made for a trigger port only when `make` (the ports that get one
// are the composition's few triggers).
std::shared_ptr<zel::runtime::FiresWaiting> firesWaitingFor(Runtime &rt, const std::string &port, bool make) {
  std::lock_guard<std::mutex> lock(rt.firesMutex);
  auto it = rt.firesWaiting.find(port);
  if (it != rt.firesWaiting.end()) return it->second;
  if (!make) return nullptr;
  return rt.firesWaiting[port] = std::make_shared<zel::runtime::FiresWaiting>();
}

// Ok means the event is queued on its trigger, behind the port's earlier ones, and runs (or, while
// paused, finishes at once as every event then does). A fire beyond the few that may wait waits for
// room, and its reply with it, so that none is merged or dropped; a stop ends the wait.
std::string firePortEvent(Runtime &rt, json_object *request, const std::string &command) {
  std::string port, error;
  if (!portOf(request, command, port, error)) return error;
  if (std::shared_ptr<zel::runtime::FiresWaiting> waiting = firesWaitingFor(rt, port, false)) {
    std::unique_lock<std::mutex> lock(waiting->mutex);
    while (waiting->count >= zel::runtime::kControlMaxFiresWaiting) {
      if (rt.stopping()) return errorReply("The composition is stopping: the event was not fired.");
      waiting->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  return onPort(rt, port, [&](const PortRequest &p, ZelCompositionState *state) {
    ZelPortContext *portContext = rt.composition.portContext(*p.location);
    if (!portContext || !portContext->isTrigger) return errorReply("The port \"" + port + "\" is not a trigger.");
    if (!p.node->fireTriggerPortEvent) return errorReply("The port \"" + port + "\" cannot be fired.");
    std::shared_ptr<zel::runtime::FiresWaiting> waiting = firesWaitingFor(rt, port, true);
    zel::runtime::FireRecord fired;
    {
      zel::runtime::RecordingFires recording(fired);
      p.node->fireTriggerPortEvent(state, port.c_str());
    }
    if (!fired.scheduled)
      return errorReply("The event of \"" + port +
                        "\" was dropped: the trigger's previous event is still on its way, and this trigger drops "
                        "what comes meanwhile.");
    {
      std::lock_guard<std::mutex> lock(waiting->mutex);
      ++waiting->count;
    }
    // The trigger's queue is serial: this runs once the worker of the event just fired has.
    ZelDispatch_async(portContext->triggerQueue, [waiting] {
      {
        std::lock_guard<std::mutex> lock(waiting->mutex);
        --waiting->count;
      }
      waiting->changed.notify_all();
    });
    return reply(true);
  });
}

struct Command {
  const char *name;
  std::string (*handle)(Runtime &rt, json_object *request, const std::string &command);
};

const Command kCommands[] = {
    {"status", status},
    {"pause", pause},
    {"unpause", pause},
    {"stop", stop},
    {"subscribe", subscribe},
    {"getPortValue", getPortValue},
    {"setPortValue", setPortValue},
    {"firePortEvent", firePortEvent},
};

}  // namespace

std::string ZelRuntimeState::Impl::handleControlRequest(const std::string &received) {
  // A value's integer beyond 64 bits stays beyond them (as a real) instead of json-c's clamped integer.
  std::string widened;
  std::string_view text = zel::json::widenIntegers(received, widened);
  json_tokener *tokener = json_tokener_new();
  json_object *request = json_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
  bool complete = json_tokener_get_error(tokener) == json_tokener_success &&
                  json_tokener_get_parse_end(tokener) == text.size();
  json_tokener_free(tokener);
  struct Put {
    json_object *o;
    ~Put() { json_object_put(o); }
  } put{request};
  if (!request || !complete || !json_object_is_type(request, json_type_object))
    return errorReply("The request is not a JSON object.");
  // json-c would have cut such a name at its NUL, so that it read as another member.
  if (zel::json::hasNameWithNul(text)) return errorReply("A member name of the request holds a NUL, which no name can.");
  json_object *commandValue = nullptr;
  if (!json_object_object_get_ex(request, "command", &commandValue) || !json_object_is_type(commandValue, json_type_string))
    return errorReply("The request has no \"command\" text.");
  std::string command = textOf(commandValue);
  if (holdsNul(command)) return errorReply("The command " + quoted(commandValue) + " holds a NUL, which no command does.");
  for (const Command &c : kCommands)
    if (command == c.name) return c.handle(*this, request, command);
  return errorReply("Unknown command \"" + command + "\".");
}

bool ZelRuntimeState::Impl::answersControlRequestAtOnce(const std::string &received) {
  json_tokener *tokener = json_tokener_new();
  if (!tokener) return false;
  json_object *request = json_tokener_parse_ex(tokener, received.data(), static_cast<int>(received.size()));
  json_tokener_free(tokener);
  json_object *commandValue = nullptr;
  bool atOnce = false;
  if (request && json_object_is_type(request, json_type_object) &&
      json_object_object_get_ex(request, "command", &commandValue) && json_object_is_type(commandValue, json_type_string)) {
    // Neither waits on the lifecycle thread: a stop only queues the stop there, and a status reads flags.
    const std::string_view command(json_object_get_string(commandValue),
                                   static_cast<size_t>(json_object_get_string_len(commandValue)));
    atOnce = command == "stop" || command == "status";
  }
  json_object_put(request);
  return atOnce;
}
