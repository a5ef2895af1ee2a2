// The device files (Android.bp, the service's init script and its VINTF manifest fragment)
// name the package, interface, instance and version that the library and the example service
// really have, so that a device build registers what its manifest declares.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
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

std::vector<std::string> lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The text between each `open` and the `close` after it (elements do not nest here).
std::vector<std::string> between(const std::string& text, const std::string& open,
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

// A module of Android.bp: its type and its property lines.
struct Module {
    std::string type;
    std::vector<std::string> body;
    // The first string of a property written on one line, `name: "value"` or
    // `name: ["value", ...]`; empty when the module has no such line.
    std::string property(const std::string& name) const {
        const std::string key = "    " + name + ": ";
        for (const std::string& line : body) {
            if (line.rfind(key, 0) != 0) continue;
            const std::vector<std::string> quoted = between(line.substr(key.size()), "\"", "\"");
            return quoted.empty() ? "" : quoted[0];
        }
        return "";
    }
};

// Android.bp's modules by name; a module starts with "type {" at a line's first column and
// ends with the first "}" there.
std::map<std::string, Module> buildModules() {
    std::map<std::string, Module> modules;
    Module module;
    bool inside = false;
    for (const std::string& line : lines(readFile("Android.bp"))) {
        const std::vector<std::string> w = words(line);
        if (!inside && w.size() == 2 && w[1] == "{" && line[0] != ' ' && line[0] != '/') {
            module = Module{w[0], {}};
            inside = true;
        } else if (inside && line.rfind('}', 0) == 0) {
            const std::string name = module.property("name");
            if (!name.empty()) modules[name] = module;
            inside = false;
        } else if (inside) {
            module.body.push_back(line);
        }
    }
    return modules;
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

    EXPECT_EQ(std::vector<std::string>{R"(version="1.0" type="device")"},
              between(manifest, "<manifest ", ">"));
    const std::vector<std::string> hals = between(manifest, R"(<hal format="aidl">)", "</hal>");
    ASSERT_EQ(1u, hals.size());
    EXPECT_EQ(1u, between(manifest, "<hal", ">").size()) << "only the one aidl hal";
    EXPECT_EQ(std::vector<std::string>{kPackage}, between(hals[0], "<name>", "</name>"));
    EXPECT_EQ(std::vector<std::string>{std::to_string(IRadioRadar::version)},
              between(hals[0], "<version>", "</version>"));
    const std::vector<std::string> fqnames = between(hals[0], "<fqname>", "</fqname>");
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

    // "service NAME PATH", then its options, each indented and one a line.
    const std::vector<std::string> rc = lines(readFile(script));
    ASSERT_FALSE(rc.empty());
    const std::vector<std::string> head = words(rc[0]);
    ASSERT_EQ(3u, head.size());
    EXPECT_EQ("service", head[0]);
    EXPECT_EQ("/vendor/bin/hw/" + kServiceModule, head[2]);
    std::map<std::string, std::vector<std::string>> options;
    for (size_t i = 1; i < rc.size(); ++i) {
        const std::vector<std::string> w = words(rc[i]);
        if (w.empty()) continue;
        EXPECT_EQ(0u, rc[i].rfind("    ", 0)) << "not an option of the service: " << rc[i];
        options[w[0]] = std::vector<std::string>(w.begin() + 1, w.end());
    }
    EXPECT_EQ((std::vector<std::string>{"aidl", radar_demo::kInstance}), options["interface"]);
    EXPECT_EQ(std::vector<std::string>{"hal"}, options["class"]);
}

}  // namespace
