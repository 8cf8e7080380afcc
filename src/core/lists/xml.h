#pragma once

#include "core/object/exceptions.h"
#include "core/object/interface.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ondavera {

class IXMLDocument;
class IXMLElement;
class IXMLNodeList;
class TStream;

// Node kinds, numbered as in the DOM.
using TNodeType = int;
inline constexpr TNodeType ELEMENT_NODE = 1;
inline constexpr TNodeType ATTRIBUTE_NODE = 2;
inline constexpr TNodeType TEXT_NODE = 3;
inline constexpr TNodeType CDATA_SECTION_NODE = 4;
inline constexpr TNodeType PROCESSING_INSTRUCTION_NODE = 7;
inline constexpr TNodeType COMMENT_NODE = 8;
inline constexpr TNodeType DOCUMENT_NODE = 9;

// Layout of saved XML: ofIndent puts each element on its own line, indented.
enum class TOutputFormat { ofNone, ofFlat, ofIndent };

// A failure of the XML layer (parse errors, wrong use of nodes).
class EXMLError : public EOndavera {
public:
    using EOndavera::EOndavera;
};

// What went wrong in the last Load/LoadXML of a document; code 0 when nothing did.
class IXMLParseError : public virtual IInterface {
public:
    virtual int GetErrorCode() const = 0;
    // Byte offset of the error in the input.
    virtual int GetFilePos() const = 0;
    virtual int GetLine() const = 0;
    virtual int GetLinePos() const = 0;
    virtual std::string GetReason() const = 0;
    // The line of the input the error is on.
    virtual std::string GetSrcText() const = 0;
    virtual std::string GetURL() const = 0;
};

// A node of a document. Nodes created by a document belong to it from the start and can be
// attached later; every node keeps its document alive. Texts and attribute values are kept
// without the control characters XML cannot hold, and text that is not UTF-8 is taken as
// Windows-1252, so that whatever is saved can be loaded again.
class IXMLNode : public virtual IInterface {
public:
    virtual std::string GetNodeName() const = 0;
    virtual TNodeType GetNodeType() const = 0;
    // The text of text, CDATA, comment and processing-instruction nodes; empty for others.
    virtual std::string GetNodeValue() const = 0;
    virtual void SetNodeValue(const std::string& value) = 0;
    // The document the node belongs to; a document answers itself.
    virtual Ref<IXMLDocument> GetOwnerDocument() = 0;
    virtual Ref<IXMLNode> GetParentNode() = 0;
    // The children at the time of the call.
    virtual Ref<IXMLNodeList> GetChildNodes() = 0;
    virtual Ref<IXMLNode> GetFirstChild() = 0;
    virtual Ref<IXMLNode> GetLastChild() = 0;
    virtual Ref<IXMLNode> GetNextSibling() = 0;
    virtual Ref<IXMLNode> GetPreviousSibling() = 0;
    virtual bool HasChildNodes() const = 0;
    // Attaches `newChild` (taken from where it was) as the last child and answers it.
    // The child must belong to the same document.
    virtual Ref<IXMLNode> AppendChild(const Ref<IXMLNode>& newChild) = 0;
    // Before `refChild`; at the end when `refChild` is empty.
    virtual Ref<IXMLNode> InsertBefore(const Ref<IXMLNode>& newChild, const Ref<IXMLNode>& refChild) = 0;
    // Detaches a child; it stays usable and can be attached again.
    virtual Ref<IXMLNode> RemoveChild(const Ref<IXMLNode>& oldChild) = 0;
    // The text of the node and all its descendants.
    virtual std::string GetText() const = 0;
    // Replaces the children by one text node (none for an empty text).
    virtual void SetText(const std::string& value) = 0;
    // XPath from this node; nodes other than elements, texts and documents are left out.
    virtual Ref<IXMLNodeList> SelectNodes(const std::string& pattern) = 0;
    virtual Ref<IXMLNode> SelectSingleNode(const std::string& pattern) = 0;
    // The node as XML text, without declaration and without indentation.
    virtual std::string GetXML() const = 0;
};

class IXMLNodeList : public virtual IInterface {
public:
    virtual int GetLength() const = 0;
    // 0-based; EListError outside the list.
    virtual Ref<IXMLNode> GetItem(int index) const = 0;
};

class IXMLElement : public virtual IXMLNode {
public:
    virtual std::string GetTagName() const = 0;
    // Empty when the attribute is absent.
    virtual std::string GetAttribute(const std::string& name) const = 0;
    virtual bool HasAttribute(const std::string& name) const = 0;
    virtual void SetAttribute(const std::string& name, const std::string& value) = 0;
    virtual void RemoveAttribute(const std::string& name) = 0;
};

class IXMLDocument : public virtual IXMLNode {
public:
    virtual Ref<IXMLElement> GetDocumentElement() = 0;
    // Makes `element` (of this document) the root; a previous root is detached.
    virtual void SetDocumentElement(const Ref<IXMLElement>& element) = 0;
    virtual bool GetPreserveWhiteSpace() const = 0;
    // Off by default: text nodes of blanks only are dropped when loading.
    virtual void SetPreserveWhiteSpace(bool value) = 0;
    // A new element of this document, not attached.
    virtual Ref<IXMLElement> CreateElement(const std::string& tagName) = 0;
    virtual Ref<IXMLNode> CreateTextNode(const std::string& text) = 0;
    // Replace the content by a parsed file or text; false with GetParseError filled on
    // failure (the content is then left as it was).
    virtual bool Load(const std::string& fileName) = 0;
    virtual bool LoadXML(const std::string& text) = 0;
    // Writes the document (UTF-8, with declaration) through a temporary file that
    // replaces the old one; raises EOndavera when it cannot be written.
    virtual void Save(const std::string& fileName, TOutputFormat format) = 0;
    // The document as text, with declaration.
    virtual std::string SaveToString(TOutputFormat format) const = 0;
    virtual Ref<IXMLParseError> GetParseError() const = 0;
};

// Every XML file and text is outside input. What no real file comes near is refused before
// the parser sees it, with an XML error naming the line: a larger file or text, more
// elements, more attributes on one element or in all, deeper nesting, more namespace
// declarations. Documents with an internal DTD subset are refused (their entities are not
// expanded), and so is a reference to any entity but the five predefined ones.
inline constexpr std::int64_t MaxXMLBytes = 64 * 1024 * 1024;
inline constexpr std::int64_t MaxXMLElements = 1'000'000;
inline constexpr std::int64_t MaxXMLAttributesPerElement = 1'000;
inline constexpr std::int64_t MaxXMLAttributes = 2'000'000;
inline constexpr std::int64_t MaxXMLDepth = 256;
inline constexpr std::int64_t MaxXMLNamespaceDeclarations = 256;

// A new, empty document.
Ref<IXMLDocument> CreateXMLDoc();
// A document loaded from a file. Raises "XML Error %d, Line %d, Position %d: %s" when it
// does not parse and "Not a valid XML file." when it has no document element.
Ref<IXMLDocument> LoadXMLDocument(const std::string& fileName);
// Reads a file as LoadXMLDocument does, with the same limits and errors, but hands the
// child nodes of its document element to `child` one by one as the parse completes each, and
// frees each one once `child` returns: a long list never stands as a whole tree in memory.
// `root` is the document element, whose first child is the one in hand. What `child` raises
// ends the read.
using TXMLChildReader = std::function<void(const Ref<IXMLElement>& root, const Ref<IXMLNode>& child)>;
void ReadXMLDocumentChildren(const std::string& fileName, const TXMLChildReader& child);
// A document parsed from text; raises the same XML error (an empty document is accepted).
Ref<IXMLDocument> ParseXMLDocument(const std::string& xmlText);
// The text of the XML error for a parse error.
std::string XMLErrorText(const IXMLParseError& error);
// Where `node` was read from: "in "<file>", line <n>, element "<name>"". Empty unless its
// document was loaded from a file.
std::string XMLNodeLocation(const Ref<IXMLNode>& node);
// Adds XMLNodeLocation of `node` to a failure raised while reading it (once).
void AddXMLLocation(EOndavera& error, const Ref<IXMLNode>& node);
// A new element `tagName` holding `text`, appended to `parent`.
Ref<IXMLElement> AppendTextElement(const Ref<IXMLNode>& parent, const std::string& tagName,
                                   const std::string& text);
// The attribute of `node` taken as an element; empty when absent or not an element.
std::string GetNodeAttribute(const Ref<IXMLNode>& node, const std::string& name);
// The first child element of `parent` named `tagName`; empty when there is none.
Ref<IXMLElement> FindChildElement(const Ref<IXMLNode>& parent, const std::string& tagName);
// All bytes of `value` from its start as Base64 text of the child element `nodeTag` of
// `parentNode` (created when missing); answers that element.
Ref<IXMLNode> SetNodeTextBinary(const Ref<IXMLNode>& parentNode, const std::string& nodeTag, TStream& value);
// Decodes the trimmed text of the child element `nodeTag` as Base64 and writes the bytes
// into `value` at its position; false when the element is missing or the text does not decode.
bool GetNodeTextBinary(const Ref<IXMLNode>& parentNode, const std::string& nodeTag, TStream& value);

} // namespace ondavera
