// The device files (Android.bp, the service's init script and its VINTF manifest fragment)
// name the package, interface, instance and version that the library and the example service
// really have, so that a device build registers what its manifest declares.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "radar_demo_protocol.h"

namespace {

using aidl::vendor::tazvo::hardware::radio_radar::IRadioRadar;

std::string readFile(const std::string& relative) {
    std::ifstream in(std::string(RADAR_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(in.good()) << "cannot read " << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every match of `pattern`'s first group in `text`.
std::vector<std::string> allOf(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

// A module of Android.bp: its type and the text between its braces.
struct Module {
    std::string type;
    std::string body;
    std::string property(const std::string& name) const {
        const std::vector<std::string> values = allOf(body, "\n    " + name + R"(: \[?"([^"]*)\")");
        return values.size() == 1 ? values[0] : "";
    }
};

// Android.bp's modules by name; a module starts with "type {" at a line's first column and
// ends with the first "}" there.
std::map<std::string, Module> buildModules() {
    std::istringstream text(readFile("Android.bp"));
    std::map<std::string, Module> modules;
    const std::regex start(R"((\w+) \{)");
    Module module;
    bool inside = false;
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        if (!inside && std::regex_match(line, m, start)) {
            module = Module{m[1], ""};
            inside = true;
        } else if (inside && line.rfind('}', 0) == 0) {
            const std::string name = module.property("name");
            if (!name.empty()) modules[name] = module;
            inside = false;
        } else if (inside) {
            module.body += "\n" + line;
        }
    }
    return modules;
}

// The text between each "<tag ...>" and its "</tag>" (tags do not nest in a fragment).
std::vector<std::string> elements(const std::string& text, const std::string& open,
                                  const std::string& close) {
    std::vector<std::string> found;
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const size_t end = text.find(close, at);
        if (end == std::string::npos) break;
        found.push_back(text.substr(at, end - at));
        at = end + close.size();
    }
    return found;
}

// The package is the descriptor without its interface name.
const std::string kDescriptor = IRadioRadar::descriptor;
const std::string kPackage = kDescriptor.substr(0, kDescriptor.rfind('.'));
const std::string kInterface = kDescriptor.substr(kDescriptor.rfind('.') + 1);
const std::string kServiceModule = kPackage + "-service.example";

TEST(DeviceFiles, TheServiceInstanceIsTheInterfaceDescriptorWithInstanceDefault) {
    EXPECT_EQ(kDescriptor + "/default", radar_demo::kInstance);
}

TEST(DeviceFiles, BuildFileNamesTheLibraryAfterItsPackageAndVersion) {
    const std::map<std::string, Module> modules = buildModules();
    const std::string library = kPackage + "-V" + std::to_string(IRadioRadar::version) + "-ndk";
    ASSERT_EQ(1u, modules.count(library)) << library;
    EXPECT_EQ("cc_library_shared", modules.at(library).type);
    EXPECT_EQ("libbinder_ndk", modules.at(library).property("export_shared_lib_headers"));
}

TEST(DeviceFiles, ManifestDeclaresTheLibrarysPackageInterfaceInstanceAndVersion) {
    const std::map<std::string, Module> modules = buildModules();
    ASSERT_EQ(1u, modules.count(kServiceModule));
    const std::string fragment = modules.at(kServiceModule).property("vintf_fragments");
    ASSERT_FALSE(fragment.empty());
    const std::string manifest = readFile(fragment);

    EXPECT_EQ(std::vector<std::string>{"device"},
              allOf(manifest, R"re(<manifest version="1.0" type="(\w+)">)re"));
    const std::vector<std::string> hals = elements(manifest, R"(<hal format="aidl">)", "</hal>");
    ASSERT_EQ(1u, hals.size());
    EXPECT_EQ(std::vector<std::string>{kPackage}, elements(hals[0], "<name>", "</name>"));
    EXPECT_EQ(std::vector<std::string>{std::to_string(IRadioRadar::version)},
              elements(hals[0], "<version>", "</version>"));
    const std::vector<std::string> fqnames = elements(hals[0], "<fqname>", "</fqname>");
    ASSERT_EQ(1u, fqnames.size());
    EXPECT_EQ(kInterface + "/default", fqnames[0]);
    EXPECT_EQ(radar_demo::kInstance, kPackage + "." + fqnames[0]);
}

TEST(DeviceFiles, InitScriptStartsTheServiceFromHwAndNamesTheInstanceItRegisters) {
    const std::map<std::string, Module> modules = buildModules();
    ASSERT_EQ(1u, modules.count(kServiceModule));
    const Module& service = modules.at(kServiceModule);
    EXPECT_EQ("cc_binary", service.type);
    EXPECT_EQ("hw", service.property("relative_install_path"));
    const std::string script = service.property("init_rc");
    ASSERT_FALSE(script.empty());
    const std::string rc = readFile(script);

    EXPECT_EQ(std::vector<std::string>{"/vendor/bin/hw/" + kServiceModule},
              allOf(rc, R"((?:^|\n)service \S+ (\S+))"));
    EXPECT_EQ(std::vector<std::string>{radar_demo::kInstance},
              allOf(rc, R"(\n    interface aidl (\S+))"));
    EXPECT_EQ(std::vector<std::string>{"hal"}, allOf(rc, R"(\n    class (\S+))"));
}

}  // namespace
