/*
 * Writes a cart wall to an XML file and reads one back. Both functions reach the wall's storage by
 * a reference dynamic_cast, so a wall that is no IXMLStorage raises std::bad_cast before any file
 * is touched.
 */
#include "playout/cart_set_file.h"

#include "core/lists/xml.h"
#include "core/object/exceptions.h"
#include "playout/cart_wall_control.h"

namespace ondavera {

void SaveCartSetToFile(ICartWallControl& wall, const std::string& fileName) {
    auto& storage = dynamic_cast<IXMLStorage&>(wall);
    Ref<IXMLDocument> document = CreateXMLDoc();
    Ref<IXMLElement> root = document->CreateElement("OndaveraCartwall");
    root->SetAttribute("Version", "2");
    document->SetDocumentElement(root);
    root->AppendChild(storage.SaveAsXML(document));
    document->Save(fileName, TOutputFormat::ofIndent);
}

void LoadCartSetFromFile(ICartWallControl& wall, const std::string& fileName) {
    auto& storage = dynamic_cast<IXMLStorage&>(wall);
    Ref<IXMLDocument> document = LoadXMLDocument(fileName);
    Ref<IXMLElement> root = document->GetDocumentElement();
    // A document without a root element leaves nothing to walk, so the wall stays as it is.
    for (Ref<IXMLNode> child = root ? root->GetFirstChild() : nullptr; child;
         child = child->GetNextSibling()) {
        const std::string name = child->GetNodeName();
        if (Query<IXMLElement>(child) && (name == "CartWall" || name == "Cartwall")) {
            storage.LoadFromXML(child);
            return;
        }
    }
}

} // namespace ondavera
