// devcfg_documents_test.cpp - the policy and registry documents against their templates, byte for byte.
// Conformance test.
#include "devcfg/documents.h"

#include <gtest/gtest.h>

namespace {

struct DocumentCase {
  const char* what;
  std::string actual;
  const char* expected;
};

TEST(DevcfgDocuments, EachBuilderFillsItsTemplateExactly) {
  const StringList names = {"key", "A", "B", "C"};
  const DocumentCase cases[] = {
      {"policy set", policysetdoc(4097, 1),
       "<wap-provisioningdoc> <characteristic type=\"SecurityPolicy\"> <parm name=\"4097\" value=\"1\"/> "
       "</characteristic> </wap-provisioningdoc>"},
      {"policy set, values of 0x80000000 and above are negative", policysetdoc(0x80000000u, 0xFFFFFFFFu),
       "<wap-provisioningdoc> <characteristic type=\"SecurityPolicy\"> <parm name=\"-2147483648\" value=\"-1\"/> "
       "</characteristic> </wap-provisioningdoc>"},
      {"policy query", policyquerydoc(4123),
       "<wap-provisioningdoc> <characteristic type=\"SecurityPolicy\"> <parm-query name=\"4123\"/> "
       "</characteristic> </wap-provisioningdoc>"},
      {"registry set", regsetdoc("HKLM\\Software\\Kit", "Level", "integer", "5"),
       "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"HKLM\\Software\\Kit\"  "
       "translation=\"filesystem\" > <parm name=\"Level\"  datatype=\"integer\" value=\"5\" /> </characteristic> "
       "</characteristic> </wap-provisioningdoc>"},
      {"registry set, empty datatype leaves two blanks", regsetdoc("K", "N", "", "V"),
       "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"K\"  "
       "translation=\"filesystem\" > <parm name=\"N\"  value=\"V\" /> </characteristic> </characteristic> "
       "</wap-provisioningdoc>"},
      {"registry set, texts go in unescaped", regsetdoc("a&b", "<n>", "string", "x\"y"),
       "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"a&b\"  "
       "translation=\"filesystem\" > <parm name=\"<n>\"  datatype=\"string\" value=\"x\"y\" /> </characteristic> "
       "</characteristic> </wap-provisioningdoc>"},
      {"delete key", regdeletekeydoc("HKCU\\Old"),
       "<wap-provisioningdoc> <characteristic type=\"Registry\"> <nocharacteristic type=\"HKCU\\Old\" />  "
       "</characteristic> </wap-provisioningdoc>"},
      {"delete one value", regdeletevaluesdoc("K", names.begin() + 1, names.begin() + 2),
       "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"K\"  "
       "translation=\"filesystem\" > <noparm name=\"A\" /> </characteristic> </characteristic> "
       "</wap-provisioningdoc>"},
      {"delete values, adjacent entries", regdeletevaluesdoc("K", names.begin() + 1, names.end()),
       "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"K\"  "
       "translation=\"filesystem\" > <noparm name=\"A\" /><noparm name=\"B\" /><noparm name=\"C\" /> "
       "</characteristic> </characteristic> </wap-provisioningdoc>"},
      {"query key", regquerykeydoc("HKLM\\Comm"),
       "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic-query type=\"HKLM\\Comm\" />  "
       "</characteristic> </wap-provisioningdoc>"},
      {"query value", regqueryvaluedoc("HKLM\\Comm", "Version"),
       "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"HKLM\\Comm\"  "
       "translation=\"filesystem\" > <parm-query name=\"Version\" /> </characteristic> </characteristic> "
       "</wap-provisioningdoc>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.actual) << c.what;
}

// The typed forms differ from regsetdoc only in the datatype and value they pass.
TEST(DevcfgDocuments, TypedRegistryFormsPassTheirDatatypeAndValue) {
  struct TypedCase {
    const char* what;
    std::string actual;
    std::string expected;
  };
  const TypedCase cases[] = {
      {"integer", regsetintegerdoc("K", "N", -7), regsetdoc("K", "N", "integer", "-7")},
      {"string", regsetstringdoc("K", "N", "text"), regsetdoc("K", "N", "string", "text")},
      {"multistring, empty list", regsetmultistringdoc("K", "N", {}),
       regsetdoc("K", "N", "multiplestring", "&#xF000;")},
      {"multistring, a and b", regsetmultistringdoc("K", "N", {"a", "b"}),
       regsetdoc("K", "N", "multiplestring", "a&#xF000;b&#xF000;")},
      {"multistring, leading empty element leaves no separator", regsetmultistringdoc("K", "N", {"", "a", "", "b"}),
       regsetdoc("K", "N", "multiplestring", "a&#xF000;&#xF000;b&#xF000;")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.actual) << c.what;
}

TEST(DevcfgDocuments, AMebibyteKeyNameIsCarriedWhole) {
  std::string key(1 << 20, 'k');
  std::string document = regquerykeydoc(key);
  EXPECT_EQ(document.size(), key.size() + regquerykeydoc("").size());
  EXPECT_NE(document.find(key), std::string::npos);
}

} // namespace
