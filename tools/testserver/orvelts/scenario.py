"""Scenario files: what the server plays, checked and completed with defaults.

Unknown keys are errors, so that a misspelt option never passes silently.
"""

import json
import os

POLL_STEPS = ("pending", "pending-retry", "approved", "rejected", "trigger-rejected", "trigger-failed")
FAULTS = ("drop", "reset", "bad-check-byte", "short-frame", "missing-terminator", "huge-length",
          "huge-value-length", "no-func", "silent")
PERSIST = ("optional", "enforced", "disabled")


class ScenarioError(Exception):
    pass


def _is_hex_value(value):
    """A raw value of a script step: {"hex": "..."} with an even count of hex digits."""
    if not isinstance(value, dict) or set(value) != {"hex"} or not isinstance(value["hex"], str):
        return False
    try:
        bytes.fromhex(value["hex"])
    except ValueError:
        return False
    return True


def _check_keys(where, obj, allowed):
    if not isinstance(obj, dict):
        raise ScenarioError("%s must be an object" % where)
    unknown = sorted(set(obj) - set(allowed))
    if unknown:
        raise ScenarioError("%s: unknown key(s) %s" % (where, ", ".join(unknown)))


def _text(where, value, allow_none=False):
    if value is None and allow_none:
        return None
    if not isinstance(value, str):
        raise ScenarioError("%s must be a string" % where)
    return value


def _bool(where, value):
    if not isinstance(value, bool):
        raise ScenarioError("%s must be true or false" % where)
    return value


def _int(where, value, low, high):
    if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
        raise ScenarioError("%s must be a whole number from %d to %d" % (where, low, high))
    return value


def _choice(where, value, choices):
    if value not in choices:
        raise ScenarioError("%s must be one of %s" % (where, ", ".join(choices)))
    return value


def _poll_step(where, step):
    if isinstance(step, str):
        step = {"step": step}
    _check_keys(where, step, ("step", "trigger", "result"))
    out = {"step": _choice(where + ".step", step.get("step"), POLL_STEPS)}
    if out["step"] == "trigger-failed":
        out["trigger"] = _text(where + ".trigger", step.get("trigger", "auth-check-2fa"))
        out["result"] = _text(where + ".result", step.get("result", ""))
    elif "trigger" in step or "result" in step:
        raise ScenarioError("%s: trigger and result belong to trigger-failed steps" % where)
    return out


def _method(where, m):
    _check_keys(where, m, ("name", "description", "response", "response_method", "success_msg",
                           "poll", "code", "challenge", "show_code", "noecho", "failure"))
    out = {
        "name": _text(where + ".name", m.get("name")),
        "description": _text(where + ".description", m.get("description", m.get("name", ""))),
        "response": _choice(where + ".response", m.get("response", "poll"), ("poll", "code")),
    }
    out["response_method"] = _text(where + ".response_method", m.get("response_method", out["response"]))
    if out["response"] == "poll":
        for key in ("code", "challenge", "show_code", "noecho", "failure"):
            if key in m:
                raise ScenarioError("%s: %s belongs to code methods" % (where, key))
        steps = m.get("poll", ["approved"])
        if not isinstance(steps, list) or not steps:
            raise ScenarioError("%s.poll must be a non-empty list" % where)
        out["poll"] = [_poll_step("%s.poll[%d]" % (where, i), s) for i, s in enumerate(steps)]
        default_msg = "Approve the request on your device."
    else:
        if "poll" in m:
            raise ScenarioError("%s: poll belongs to poll methods" % where)
        out["code"] = _text(where + ".code", m.get("code", "random"))
        if out["code"] == "":
            raise ScenarioError("%s.code must not be empty" % where)
        out["challenge"] = _text(where + ".challenge", m.get("challenge", ""))
        out["show_code"] = _bool(where + ".show_code", m.get("show_code", False))
        out["noecho"] = _bool(where + ".noecho", m.get("noecho", False))
        failure = m.get("failure", {})
        _check_keys(where + ".failure", failure, ("trigger", "result"))
        out["failure"] = {
            "trigger": _text(where + ".failure.trigger", failure.get("trigger", "auth-check-2fa")),
            "result": _text(where + ".failure.result", failure.get("result", "Invalid one-time code.")),
        }
        default_msg = "A one-time code was sent to you."
    out["success_msg"] = _text(where + ".success_msg", m.get("success_msg", default_msg))
    return out


def parse(data, origin="scenario"):
    _check_keys(origin, data, ("description", "user", "protocol", "discover", "methods", "persist",
                               "already_approved", "approved_severity", "ticket_address", "tls",
                               "compress", "flow_control", "fault", "masked", "sso", "script"))
    sc = {"description": _text("description", data.get("description", ""))}

    user = data.get("user", {})
    _check_keys("user", user, ("name", "password", "must_change_password", "second_factor",
                               "require_login", "tickets"))
    tickets = user.get("tickets", [])
    if not isinstance(tickets, list) or not all(isinstance(t, str) and t for t in tickets):
        raise ScenarioError("user.tickets must be a list of non-empty strings")
    sc["user"] = {
        "name": _text("user.name", user.get("name", "alice")),
        "password": _text("user.password", user.get("password"), allow_none=True),
        "must_change_password": _bool("user.must_change_password", user.get("must_change_password", False)),
        "second_factor": _bool("user.second_factor", user.get("second_factor", True)),
        "require_login": _bool("user.require_login", user.get("require_login", True)),
        "tickets": tickets,
    }
    if sc["user"]["name"] == "":
        raise ScenarioError("user.name must not be empty")

    proto = data.get("protocol", {})
    _check_keys("protocol", proto, ("server2", "server", "security", "unicode", "nocase", "xfiles"))
    sc["protocol"] = {
        "server2": _text("protocol.server2", proto.get("server2", "46"), allow_none=True),
        "server": _text("protocol.server", proto.get("server"), allow_none=True),
        "security": _text("protocol.security", proto.get("security", "0"), allow_none=True),
        "unicode": _bool("protocol.unicode", proto.get("unicode", False)),
        "nocase": _bool("protocol.nocase", proto.get("nocase", False)),
        "xfiles": _text("protocol.xfiles", proto.get("xfiles"), allow_none=True),
    }
    for key in ("server2", "server"):
        value = sc["protocol"][key]
        if value is not None and not value.isdigit():
            raise ScenarioError("protocol.%s must be a decimal number" % key)
    level = sc["protocol"]["server2"] or sc["protocol"]["server"] or "0"
    sc["server_level"] = int(level)

    sc["discover"] = _choice("discover", data.get("discover", "normal"), ("normal", "unknown-command"))

    methods = data.get("methods", [])
    if not isinstance(methods, list):
        raise ScenarioError("methods must be a list")
    sc["methods"] = [_method("methods[%d]" % i, m) for i, m in enumerate(methods)]
    names = [m["name"] for m in sc["methods"]]
    if len(set(names)) != len(names):
        raise ScenarioError("method names must be unique")

    sc["persist"] = _choice("persist", data.get("persist", "optional"), PERSIST)
    sc["already_approved"] = _bool("already_approved", data.get("already_approved", False))
    sc["approved_severity"] = _choice("approved_severity", data.get("approved_severity", "info"),
                                      ("info", "failed"))
    sc["ticket_address"] = _text("ticket_address", data.get("ticket_address"), allow_none=True)

    tls = data.get("tls", False)
    if isinstance(tls, bool):
        tls = {"enabled": tls}
    _check_keys("tls", tls, ("enabled", "key", "validity"))
    sc["tls"] = {
        "enabled": _bool("tls.enabled", tls.get("enabled", True)),
        "key": _choice("tls.key", tls.get("key", "primary"), ("primary", "second")),
        "validity": _choice("tls.validity", tls.get("validity", "valid"), ("valid", "expired", "not-yet-valid")),
    }

    sc["compress"] = _bool("compress", data.get("compress", False))
    sc["masked"] = _bool("masked", data.get("masked", False))

    sso = data.get("sso")
    if sso is not None:
        _check_keys("sso", sso, ("vars",))
        sso_vars = sso.get("vars", {})
        if not isinstance(sso_vars, dict) or not all(isinstance(v, str) for v in sso_vars.values()):
            raise ScenarioError("sso.vars must be an object of strings")
        sso = {"vars": dict(sso_vars)}
    sc["sso"] = sso

    script = data.get("script", {})
    _check_keys("script", script, tuple(script.keys()) if isinstance(script, dict) else ())
    sc["script"] = {}
    for command, steps in script.items():
        where = "script.%s" % command
        if not isinstance(steps, list):
            raise ScenarioError("%s must be a list" % where)
        out = []
        for i, step in enumerate(steps):
            at = "%s[%d]" % (where, i)
            _check_keys(at, step, ("invoke", "vars", "reply"))
            pairs = step.get("vars", [])
            if not isinstance(pairs, list) or not all(
                    isinstance(p, list) and len(p) == 2 and isinstance(p[0], str)
                    and (isinstance(p[1], str) or _is_hex_value(p[1])) for p in pairs):
                raise ScenarioError("%s.vars must be a list of [name, value] strings "
                                    "(a value may be {\"hex\": \"...\"} for raw bytes)" % at)
            out.append({"invoke": _text(at + ".invoke", step.get("invoke")),
                        "vars": [(n, bytes.fromhex(v["hex"]) if isinstance(v, dict) else v) for n, v in pairs],
                        "reply": _text(at + ".reply", step.get("reply"), allow_none=True)})
        sc["script"][command] = out

    fc = data.get("flow_control")
    if fc is not None:
        _check_keys("flow_control", fc, ("lowmark", "himark"))
        fc = {"lowmark": _int("flow_control.lowmark", fc.get("lowmark", 700), 0, 1 << 30),
              "himark": _int("flow_control.himark", fc.get("himark", 2000), 0, 1 << 30)}
        if fc["himark"] < fc["lowmark"]:
            raise ScenarioError("flow_control.himark must not be below lowmark")
    sc["flow_control"] = fc

    fault = data.get("fault")
    if fault is not None:
        _check_keys("fault", fault, ("type", "command", "state", "nth"))
        fault = {"type": _choice("fault.type", fault.get("type"), FAULTS),
                 "command": _text("fault.command", fault.get("command"), allow_none=True),
                 "state": _text("fault.state", fault.get("state"), allow_none=True),
                 "nth": _int("fault.nth", fault.get("nth", 1), 1, 1 << 30)}
    sc["fault"] = fault
    return sc


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except OSError as e:
        raise ScenarioError("cannot read %s: %s" % (path, e.strerror)) from None
    except ValueError as e:
        raise ScenarioError("%s is not valid JSON: %s" % (path, e)) from None
    return parse(data, path)


BUNDLED = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scenarios")


def bundled(name, **changes):
    """The raw data of a bundled scenario, with top-level keys replaced and
    "user" keys merged, for tests and benchmarks that vary one."""
    with open(os.path.join(BUNDLED, name + ".json"), encoding="utf-8") as f:
        data = json.load(f)
    user = changes.pop("user", None)
    if user:
        data["user"].update(user)
    data.update(changes)
    return data
