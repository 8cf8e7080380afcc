// libFuzzer target: the XML layer every file of the program goes through.
#include "core/lists/xml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace ondavera;

namespace {

// Reads every node the way the model's readers do.
void Walk(const Ref<IXMLNode>& node, int depth) {
    if (depth > 300) {
        std::abort();
    }
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        (void)child->GetNodeName();
        (void)child->GetNodeValue();
        (void)GetNodeAttribute(child, "Class");
        Walk(child, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Ref<IXMLDocument> document = CreateXMLDoc();
    if (!document->LoadXML(text)) {
        (void)XMLErrorText(*document->GetParseError());
        return 0;
    }
    Walk(document, 0);
    (void)document->GetText();
    // Whatever loads saves as a text that loads again.
    const std::string saved = document->SaveToString(TOutputFormat::ofIndent);
    Ref<IXMLDocument> again = CreateXMLDoc();
    if (!again->LoadXML(saved)) {
        std::abort();
    }
    return 0;
}
