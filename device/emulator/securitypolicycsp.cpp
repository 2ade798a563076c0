// securitypolicycsp.cpp - the SecurityPolicy configuration service provider: policies set and queried.
// Linux-only (device emulator).
#include "device/emulator/providers.h"

namespace {

// Every policy is a 32-bit number, which only the manager role may change.
void describepolicies(CspContext& c, Node& csp) {
  for (Node& k : csp.kids) {
    const std::string* name = k.attr("name");
    uint32_t id = 0;
    if (k.name != "parm" && k.name != "parm-query")
      c.fail(k, CONFIG_E_CSPEXCEPTION, "not supported by SecurityPolicy");
    else if (k.name == "parm-query")
      continue;
    else if (name == nullptr || !parseu32(*name, id))
      c.fail(k, CONFIG_E_CSPEXCEPTION, "policy id is not a decimal number");
    else
      c.answer(k, metadatanode(*name, "integer", !c.userrole));
  }
}

} // namespace

void securitypolicycsp(CspContext& c, Node& csp) {
  if (c.metadata) {
    describepolicies(c, csp);
    return;
  }
  for (Node& k : csp.kids) {
    const std::string* name = k.attr("name");
    uint32_t id = 0;
    if (k.name != "parm" && k.name != "parm-query") {
      c.fail(k, CONFIG_E_CSPEXCEPTION, "not supported by SecurityPolicy");
    } else if (name == nullptr || !parseu32(*name, id)) {
      c.fail(k, CONFIG_E_CSPEXCEPTION, "policy id is not a decimal number");
    } else if (k.name == "parm") {
      const std::string* value = k.attr("value");
      uint32_t v = 0;
      if (c.userrole)
        c.fail(k, CONFIG_E_ACCESSDENIED, "access denied: security policies need the manager role");
      else if (value == nullptr || !parseu32(*value, v))
        c.fail(k, CONFIG_E_CSPEXCEPTION, "policy value is not a decimal 32-bit number");
      else {
        c.st.policies[id] = v;
        c.changed = true;
      }
    } else {
      auto it = c.st.policies.find(id);
      if (it == c.st.policies.end()) {
        c.fail(k, CONFIG_E_ENTRYNOTFOUND, "policy is not set on this device");
      } else {
        Node a;
        a.name = "parm";
        a.attrs = {{"name", *name}, {"value", u32text(it->second)}};
        c.answer(k, std::move(a));
      }
    }
  }
}
