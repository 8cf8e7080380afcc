#include "core/lists/xml.h"

#include "core/lists/atomic_file.h"
#include "core/text/format.h"
#include "core/lists/stream.h"
#include "core/text/text.h"
#include "core/platform/translate.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <unordered_set>
#include <vector>

namespace ondavera {

namespace {

void EnsureParserInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

const xmlChar* X(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::string FromX(const xmlChar* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// Text as a saved file can hold it: XML has no place for most control characters (nor for
// U+FFFE, U+FFFF), and one byte that is not UTF-8 would make the whole file unreadable.
// Text that is not UTF-8 is taken as the old 8-bit code page.
std::string Storable(const std::string& value) {
    bool plain = true;
    for (unsigned char c : value) {
        if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            plain = false;
            break;
        }
    }
    if (plain) {
        return value;
    }
    const std::string text = IsValidUtf8(value) ? value : Windows1252ToUtf8(value);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            continue;
        }
        if (c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
            (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Takes over a string that libxml2 allocated.
std::string TakeX(xmlChar* s) {
    std::string out = FromX(s);
    xmlFree(s);
    return out;
}

// Errors reach us through the parser context; nothing goes to stderr.
void IgnoreStructuredError(void*, xmlErrorPtr) {}

class TXMLParseError final : public TInterfacedObject, public virtual IXMLParseError {
public:
    TXMLParseError() = default;
    TXMLParseError(int code, int filePos, int line, int linePos, std::string reason, std::string srcText,
                   std::string url)
        : code_(code), filePos_(filePos), line_(line), linePos_(linePos), reason_(std::move(reason)),
          srcText_(std::move(srcText)), url_(std::move(url)) {}

    int GetErrorCode() const override { return code_; }
    int GetFilePos() const override { return filePos_; }
    int GetLine() const override { return line_; }
    int GetLinePos() const override { return linePos_; }
    std::string GetReason() const override { return reason_; }
    std::string GetSrcText() const override { return srcText_; }
    std::string GetURL() const override { return url_; }

private:
    int code_ = 0;
    int filePos_ = 0;
    int line_ = 0;
    int linePos_ = 0;
    std::string reason_;
    std::string srcText_;
    std::string url_;
};

class TXMLDocument;

// Wrappers are unique per node (the node's _private points at its wrapper), so the same
// node always answers as the same object.
class TXMLNode : public TInterfacedObject, public virtual IXMLNode {
public:
    TXMLNode(TXMLDocument* document, xmlNodePtr node);
    ~TXMLNode() override;

    std::string GetNodeName() const override;
    TNodeType GetNodeType() const override { return static_cast<TNodeType>(node_->type); }
    std::string GetNodeValue() const override;
    void SetNodeValue(const std::string& value) override;
    Ref<IXMLDocument> GetOwnerDocument() override;
    Ref<IXMLNode> GetParentNode() override;
    Ref<IXMLNodeList> GetChildNodes() override;
    Ref<IXMLNode> GetFirstChild() override;
    Ref<IXMLNode> GetLastChild() override;
    Ref<IXMLNode> GetNextSibling() override;
    Ref<IXMLNode> GetPreviousSibling() override;
    bool HasChildNodes() const override { return node_->children != nullptr; }
    Ref<IXMLNode> AppendChild(const Ref<IXMLNode>& newChild) override;
    Ref<IXMLNode> InsertBefore(const Ref<IXMLNode>& newChild, const Ref<IXMLNode>& refChild) override;
    Ref<IXMLNode> RemoveChild(const Ref<IXMLNode>& oldChild) override;
    std::string GetText() const override;
    void SetText(const std::string& value) override;
    Ref<IXMLNodeList> SelectNodes(const std::string& pattern) override;
    Ref<IXMLNode> SelectSingleNode(const std::string& pattern) override;
    std::string GetXML() const override;

    xmlNodePtr Node() const { return node_; }

protected:
    TXMLDocument& Document() const;
    // The document wrapper keeps no reference to itself.
    Ref<IInterface> documentRef_;
    TXMLDocument* document_;
    xmlNodePtr node_;
};

class TXMLElement final : public TXMLNode, public virtual IXMLElement {
public:
    using TXMLNode::TXMLNode;

    std::string GetTagName() const override { return GetNodeName(); }
    std::string GetAttribute(const std::string& name) const override;
    bool HasAttribute(const std::string& name) const override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void RemoveAttribute(const std::string& name) override;
};

class TXMLNodeList final : public TInterfacedObject, public virtual IXMLNodeList {
public:
    explicit TXMLNodeList(std::vector<Ref<IXMLNode>> nodes) : nodes_(std::move(nodes)) {}
    int GetLength() const override { return static_cast<int>(nodes_.size()); }
    Ref<IXMLNode> GetItem(int index) const override {
        if (index < 0 || index >= GetLength()) {
            throw EListError(Format("List index out of bounds (%d)", index));
        }
        return nodes_[static_cast<std::size_t>(index)];
    }

private:
    std::vector<Ref<IXMLNode>> nodes_;
};

class TXMLDocument final : public TXMLNode, public virtual IXMLDocument {
public:
    TXMLDocument();
    ~TXMLDocument() override;

    // IXMLNode parts that differ for the document node.
    std::string GetNodeName() const override { return "#document"; }
    Ref<IXMLDocument> GetOwnerDocument() override { return Ref<IXMLDocument>(this); }
    Ref<IXMLNode> GetParentNode() override { return nullptr; }
    std::string GetXML() const override { return SaveToString(TOutputFormat::ofNone); }

    Ref<IXMLElement> GetDocumentElement() override;
    void SetDocumentElement(const Ref<IXMLElement>& element) override;
    bool GetPreserveWhiteSpace() const override { return preserveWhiteSpace_; }
    void SetPreserveWhiteSpace(bool value) override { preserveWhiteSpace_ = value; }
    Ref<IXMLElement> CreateElement(const std::string& tagName) override;
    Ref<IXMLNode> CreateTextNode(const std::string& text) override;
    bool Load(const std::string& fileName) override;
    bool LoadXML(const std::string& text) override;
    void Save(const std::string& fileName, TOutputFormat format) override;
    std::string SaveToString(TOutputFormat format) const override;
    Ref<IXMLParseError> GetParseError() const override { return parseError_; }

    // The wrapper of a node of this document (created on first use).
    Ref<IXMLNode> Wrap(xmlNodePtr node);
    // A node that is no longer in the tree; freed with the document unless attached again.
    void Orphan(xmlNodePtr node) { orphans_.insert(node); }
    // Raises unless `node` is a wrapper of a node of this document.
    xmlNodePtr OwnNode(const Ref<IXMLNode>& node, const char* what) const;
    xmlDocPtr Doc() const { return doc_; }

private:
    bool Parse(const std::string& text, const std::string& url);

    xmlDocPtr doc_;
    // Documents replaced by a later load: their nodes may still have wrappers.
    std::vector<xmlDocPtr> retired_;
    std::unordered_set<xmlNodePtr> orphans_;
    bool preserveWhiteSpace_ = false;
    Ref<IXMLParseError> parseError_;
};

// ----- nodes ---------------------------------------------------------------------------

TXMLNode::TXMLNode(TXMLDocument* document, xmlNodePtr node)
    : documentRef_(document == nullptr ? nullptr : static_cast<IXMLNode*>(document)), document_(document),
      node_(node) {
    if (node_) {
        node_->_private = this;
    }
}

TXMLNode::~TXMLNode() {
    if (node_ && node_->_private == this) {
        node_->_private = nullptr;
    }
}

TXMLDocument& TXMLNode::Document() const {
    return *document_;
}

std::string TXMLNode::GetNodeName() const {
    switch (node_->type) {
    case XML_TEXT_NODE:
        return "#text";
    case XML_CDATA_SECTION_NODE:
        return "#cdata-section";
    case XML_COMMENT_NODE:
        return "#comment";
    default:
        return FromX(node_->name);
    }
}

std::string TXMLNode::GetNodeValue() const {
    switch (node_->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return FromX(node_->content);
    default:
        return {};
    }
}

void TXMLNode::SetNodeValue(const std::string& value) {
    switch (node_->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        // Only the content string is replaced; the node itself stays.
        xmlNodeSetContent(node_, nullptr);
        xmlNodeAddContent(node_, X(Storable(value)));
        break;
    default:
        break;
    }
}

Ref<IXMLDocument> TXMLNode::GetOwnerDocument() {
    return Ref<IXMLDocument>(document_);
}

Ref<IXMLNode> TXMLNode::GetParentNode() {
    xmlNodePtr parent = node_->parent;
    if (!parent) {
        return nullptr;
    }
    if (parent->type == XML_DOCUMENT_NODE) {
        return Ref<IXMLNode>(static_cast<IXMLNode*>(document_));
    }
    return Document().Wrap(parent);
}

Ref<IXMLNodeList> TXMLNode::GetChildNodes() {
    std::vector<Ref<IXMLNode>> nodes;
    for (xmlNodePtr c = node_->children; c; c = c->next) {
        nodes.push_back(Document().Wrap(c));
    }
    return MakeRef<TXMLNodeList>(std::move(nodes));
}

Ref<IXMLNode> TXMLNode::GetFirstChild() {
    return Document().Wrap(node_->children);
}
Ref<IXMLNode> TXMLNode::GetLastChild() {
    return Document().Wrap(node_->last);
}
Ref<IXMLNode> TXMLNode::GetNextSibling() {
    return Document().Wrap(node_->next);
}
Ref<IXMLNode> TXMLNode::GetPreviousSibling() {
    return Document().Wrap(node_->prev);
}

namespace {

// Linking by hand: xmlAddChild merges adjacent text nodes and frees the one added, which
// would leave its wrapper dangling.
void LinkBefore(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before) {
    child->parent = parent;
    child->doc = parent->doc;
    child->next = before;
    child->prev = before ? before->prev : parent->last;
    if (child->prev) {
        child->prev->next = child;
    } else {
        parent->children = child;
    }
    if (before) {
        before->prev = child;
    } else {
        parent->last = child;
    }
}

bool IsAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node) {
    for (xmlNodePtr p = node; p; p = p->parent) {
        if (p == candidate) {
            return true;
        }
    }
    return false;
}

} // namespace

Ref<IXMLNode> TXMLNode::AppendChild(const Ref<IXMLNode>& newChild) {
    return InsertBefore(newChild, nullptr);
}

Ref<IXMLNode> TXMLNode::InsertBefore(const Ref<IXMLNode>& newChild, const Ref<IXMLNode>& refChild) {
    xmlNodePtr child = Document().OwnNode(newChild, "child");
    xmlNodePtr before = nullptr;
    if (refChild) {
        before = Document().OwnNode(refChild, "reference node");
        if (before->parent != node_) {
            throw EXMLError("The reference node is not a child of this node");
        }
    }
    if (child->type == XML_DOCUMENT_NODE || IsAncestorOrSelf(child, node_)) {
        throw EXMLError("A node cannot be inserted into itself");
    }
    if (node_->type == XML_DOCUMENT_NODE && child->type == XML_ELEMENT_NODE &&
        xmlDocGetRootElement(Document().Doc())) {
        throw EXMLError("The document already has a document element");
    }
    if (child == before) {
        return newChild;
    }
    xmlUnlinkNode(child);
    LinkBefore(node_, child, before);
    return newChild;
}

Ref<IXMLNode> TXMLNode::RemoveChild(const Ref<IXMLNode>& oldChild) {
    xmlNodePtr child = Document().OwnNode(oldChild, "child");
    if (child->parent != node_) {
        throw EXMLError("The node is not a child of this node");
    }
    xmlUnlinkNode(child);
    Document().Orphan(child);
    return oldChild;
}

std::string TXMLNode::GetText() const {
    return TakeX(xmlNodeGetContent(node_));
}

void TXMLNode::SetText(const std::string& value) {
    if (node_->type != XML_ELEMENT_NODE && node_->type != XML_DOCUMENT_NODE) {
        SetNodeValue(value);
        return;
    }
    // Old children are detached, not freed: they may have wrappers.
    while (xmlNodePtr c = node_->children) {
        xmlUnlinkNode(c);
        Document().Orphan(c);
    }
    const std::string text = Storable(value);
    if (!text.empty() && node_->type == XML_ELEMENT_NODE) {
        xmlNodePtr node = xmlNewDocTextLen(Document().Doc(), X(text), static_cast<int>(text.size()));
        LinkBefore(node_, node, nullptr);
    }
}

Ref<IXMLNodeList> TXMLNode::SelectNodes(const std::string& pattern) {
    xmlXPathContextPtr ctx = xmlXPathNewContext(Document().Doc());
    if (!ctx) {
        throw EXMLError("Out of memory");
    }
    ctx->error = IgnoreStructuredError;
    ctx->node = node_;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(pattern), ctx);
    std::vector<Ref<IXMLNode>> nodes;
    bool ok = result != nullptr;
    if (result && result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlNodePtr n = result->nodesetval->nodeTab[i];
            if (n->type == XML_DOCUMENT_NODE) {
                nodes.push_back(Ref<IXMLNode>(static_cast<IXMLNode*>(document_)));
            } else if (n->type == XML_ELEMENT_NODE || n->type == XML_TEXT_NODE ||
                       n->type == XML_CDATA_SECTION_NODE || n->type == XML_PI_NODE) {
                nodes.push_back(Document().Wrap(n));
            }
        }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    if (!ok) {
        throw EXMLError("Invalid XPath expression: " + pattern);
    }
    return MakeRef<TXMLNodeList>(std::move(nodes));
}

Ref<IXMLNode> TXMLNode::SelectSingleNode(const std::string& pattern) {
    Ref<IXMLNodeList> list = SelectNodes(pattern);
    return list->GetLength() > 0 ? list->GetItem(0) : nullptr;
}

namespace {

std::string Serialize(xmlDocPtr doc, xmlNodePtr node, TOutputFormat format, bool declaration) {
    xmlBufferPtr buffer = xmlBufferCreate();
    int options = 0;
    if (format == TOutputFormat::ofIndent) {
        options |= XML_SAVE_FORMAT;
    }
    if (!declaration) {
        options |= XML_SAVE_NO_DECL;
    }
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", options);
    if (node) {
        xmlSaveTree(save, node);
    } else {
        xmlSaveDoc(save, doc);
    }
    xmlSaveClose(save);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                    static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return out;
}

} // namespace

std::string TXMLNode::GetXML() const {
    return Serialize(Document().Doc(), node_, TOutputFormat::ofNone, false);
}

std::string TXMLElement::GetAttribute(const std::string& name) const {
    return TakeX(xmlGetNoNsProp(node_, X(name)));
}

bool TXMLElement::HasAttribute(const std::string& name) const {
    return xmlHasNsProp(node_, X(name), nullptr);
}

void TXMLElement::SetAttribute(const std::string& name, const std::string& value) {
    xmlSetNsProp(node_, nullptr, X(name), X(Storable(value)));
}

void TXMLElement::RemoveAttribute(const std::string& name) {
    if (xmlAttrPtr attr = xmlHasNsProp(node_, X(name), nullptr)) {
        xmlRemoveProp(attr);
    }
}

// ----- document ------------------------------------------------------------------------

TXMLDocument::TXMLDocument() : TXMLNode(nullptr, nullptr), doc_(xmlNewDoc(X("1.0"))) {
    document_ = this;
    node_ = reinterpret_cast<xmlNodePtr>(doc_);
    doc_->_private = this;
    // Without an encoding the writer escapes non-ASCII characters of attributes.
    doc_->encoding = xmlStrdup(X("UTF-8"));
    parseError_ = MakeRef<TXMLParseError>();
}

TXMLDocument::~TXMLDocument() {
    // Wrappers keep their document alive, so none is left; free what is not in a tree.
    std::vector<xmlNodePtr> loose;
    for (xmlNodePtr n : orphans_) {
        if (n->parent == nullptr) {
            loose.push_back(n);
        }
    }
    for (xmlNodePtr n : loose) {
        xmlFreeNode(n);
    }
    node_ = nullptr;
    xmlFreeDoc(doc_);
    for (xmlDocPtr d : retired_) {
        xmlFreeDoc(d);
    }
}

Ref<IXMLNode> TXMLDocument::Wrap(xmlNodePtr node) {
    if (!node) {
        return nullptr;
    }
    if (node->type == XML_DOCUMENT_NODE) {
        return Ref<IXMLNode>(static_cast<IXMLNode*>(this));
    }
    if (auto* existing = static_cast<TXMLNode*>(node->_private)) {
        // A wrapper that is being destroyed refuses the reference; make a fresh one then.
        if (existing->TryAddRef()) {
            return Ref<IXMLNode>::Adopt(existing);
        }
    }
    if (node->type == XML_ELEMENT_NODE) {
        return MakeRef<TXMLElement>(this, node);
    }
    return MakeRef<TXMLNode>(this, node);
}

xmlNodePtr TXMLDocument::OwnNode(const Ref<IXMLNode>& node, const char* what) const {
    auto* wrapper = dynamic_cast<TXMLNode*>(node.get());
    if (!wrapper) {
        throw EXMLError(std::string("No ") + what + " given");
    }
    xmlNodePtr n = wrapper->Node();
    if (n->doc != doc_ && !(n->type == XML_DOCUMENT_NODE && n == node_)) {
        throw EXMLError(std::string("The ") + what + " belongs to another document");
    }
    return n;
}

Ref<IXMLElement> TXMLDocument::GetDocumentElement() {
    xmlNodePtr root = xmlDocGetRootElement(doc_);
    return root ? Query<IXMLElement>(Wrap(root)) : nullptr;
}

void TXMLDocument::SetDocumentElement(const Ref<IXMLElement>& element) {
    xmlNodePtr n = OwnNode(element, "element");
    xmlNodePtr old = xmlDocGetRootElement(doc_);
    if (old == n) {
        return;
    }
    xmlUnlinkNode(n);
    if (old) {
        xmlUnlinkNode(old);
        Orphan(old);
    }
    LinkBefore(node_, n, nullptr);
}

Ref<IXMLElement> TXMLDocument::CreateElement(const std::string& tagName) {
    xmlNodePtr n = xmlNewDocNode(doc_, nullptr, X(tagName), nullptr);
    if (!n) {
        throw EXMLError("Cannot create element " + tagName);
    }
    Orphan(n);
    return MakeRef<TXMLElement>(this, n);
}

Ref<IXMLNode> TXMLDocument::CreateTextNode(const std::string& value) {
    const std::string text = Storable(value);
    xmlNodePtr n = xmlNewDocTextLen(doc_, X(text), static_cast<int>(text.size()));
    Orphan(n);
    return MakeRef<TXMLNode>(this, n);
}

namespace {

bool HasEncodingDeclaration(const std::string& text) {
    std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (text.compare(start, 5, "<?xml") != 0) {
        return false;
    }
    std::size_t end = text.find("?>", start);
    return text.find("encoding", start) < end;
}

bool IsBlank(const xmlChar* s) {
    for (; s && *s; ++s) {
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') {
            return false;
        }
    }
    return true;
}

// Comments go; so do entity references (their text is never expanded) and, unless white
// space is kept, texts of blanks only.
void CleanTree(xmlNodePtr parent, bool preserveWhiteSpace) {
    xmlNodePtr c = parent->children;
    while (c) {
        xmlNodePtr next = c->next;
        bool drop = c->type == XML_COMMENT_NODE || c->type == XML_ENTITY_REF_NODE ||
                    (!preserveWhiteSpace && c->type == XML_TEXT_NODE && IsBlank(c->content));
        if (drop) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        } else if (c->type == XML_ELEMENT_NODE) {
            CleanTree(c, preserveWhiteSpace);
        }
        c = next;
    }
}

std::string LineOf(const std::string& text, int line) {
    std::size_t pos = 0;
    for (int l = 1; l < line && pos != std::string::npos; ++l) {
        pos = text.find('\n', pos);
        if (pos != std::string::npos) {
            ++pos;
        }
    }
    if (pos == std::string::npos || pos > text.size()) {
        return {};
    }
    std::size_t end = text.find('\n', pos);
    return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

int OffsetOf(const std::string& text, int line, int column) {
    std::size_t pos = 0;
    for (int l = 1; l < line; ++l) {
        pos = text.find('\n', pos);
        if (pos == std::string::npos) {
            return static_cast<int>(text.size());
        }
        ++pos;
    }
    return static_cast<int>(std::min(text.size(), pos + static_cast<std::size_t>(std::max(column - 1, 0))));
}

} // namespace

bool TXMLDocument::Parse(const std::string& input, const std::string& url) {
    EnsureParserInitialized();
    // Old files without a declaration were written in the 8-bit code page.
    const std::string* text = &input;
    std::string converted;
    bool utf16 = input.size() >= 2 &&
                 ((input[0] == '\xFF' && input[1] == '\xFE') || (input[0] == '\xFE' && input[1] == '\xFF'));
    if (!utf16 && !HasEncodingDeclaration(input) && !IsValidUtf8(input)) {
        converted = Windows1252ToUtf8(input);
        text = &converted;
    }

    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        throw EXMLError("Out of memory");
    }
    ctxt->sax->serror = IgnoreStructuredError;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;
    // Every file is outside input: no network, no external DTD, no entity expansion.
    const int options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text->data(), static_cast<int>(text->size()),
                                      url.empty() ? nullptr : url.c_str(),
                                      converted.empty() ? nullptr : "UTF-8", options);
    if (!doc || !ctxt->wellFormed) {
        xmlErrorPtr err = xmlCtxtGetLastError(ctxt);
        int code = err ? err->code : XML_ERR_INTERNAL_ERROR;
        int line = err ? err->line : 0;
        int column = err ? err->int2 : 0;
        std::string reason = err && err->message ? TrimRight(err->message) : "Unknown error";
        parseError_ = MakeRef<TXMLParseError>(code, OffsetOf(*text, line, column), line, column, reason,
                                              LineOf(*text, line), url);
        if (doc) {
            xmlFreeDoc(doc);
        }
        xmlFreeParserCtxt(ctxt);
        return false;
    }
    xmlFreeParserCtxt(ctxt);

    if (xmlDtdPtr dtd = doc->intSubset) {
        // Entity references are dropped before their declarations go.
        CleanTree(reinterpret_cast<xmlNodePtr>(doc), preserveWhiteSpace_);
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(dtd));
        doc->intSubset = nullptr;
        xmlFreeDtd(dtd);
    } else {
        CleanTree(reinterpret_cast<xmlNodePtr>(doc), preserveWhiteSpace_);
    }
    // Only the text was in the old code page: what is saved is UTF-8.
    if (doc->encoding) {
        xmlFree(const_cast<xmlChar*>(doc->encoding));
    }
    doc->encoding = xmlStrdup(X("UTF-8"));

    doc->_private = this;
    // Nodes of the old content may still be held: keep it until the document goes.
    retired_.push_back(doc_);
    doc_ = doc;
    node_ = reinterpret_cast<xmlNodePtr>(doc_);
    parseError_ = MakeRef<TXMLParseError>();
    return true;
}

bool TXMLDocument::Load(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        parseError_ =
            MakeRef<TXMLParseError>(XML_IO_LOAD_ERROR, 0, 0, 0, "Cannot open file " + fileName, "", fileName);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return Parse(content.str(), fileName);
}

bool TXMLDocument::LoadXML(const std::string& text) {
    return Parse(text, "");
}

std::string TXMLDocument::SaveToString(TOutputFormat format) const {
    return Serialize(doc_, nullptr, format, true);
}

void TXMLDocument::Save(const std::string& fileName, TOutputFormat format) {
    WriteFileAtomically(fileName, SaveToString(format));
}

} // namespace

// ----- free functions ------------------------------------------------------------------

Ref<IXMLDocument> CreateXMLDoc() {
    return MakeRef<TXMLDocument>();
}

std::string XMLErrorText(const IXMLParseError& error) {
    return Format("XML Error %d, Line %d, Position %d: %s", error.GetErrorCode(), error.GetLine(),
                  error.GetLinePos(), error.GetReason());
}

Ref<IXMLDocument> LoadXMLDocument(const std::string& fileName) {
    Ref<IXMLDocument> doc = CreateXMLDoc();
    if (!doc->Load(fileName)) {
        throw EXMLError(XMLErrorText(*doc->GetParseError()));
    }
    if (!doc->GetDocumentElement()) {
        throw EXMLError(Translate("Not a valid XML file."));
    }
    return doc;
}

Ref<IXMLDocument> ParseXMLDocument(const std::string& xmlText) {
    Ref<IXMLDocument> doc = CreateXMLDoc();
    if (!doc->LoadXML(xmlText)) {
        throw EXMLError(XMLErrorText(*doc->GetParseError()));
    }
    return doc;
}

Ref<IXMLElement> AppendTextElement(const Ref<IXMLNode>& parent, const std::string& tagName,
                                   const std::string& text) {
    Ref<IXMLElement> element = parent->GetOwnerDocument()->CreateElement(tagName);
    element->SetText(text);
    parent->AppendChild(element);
    return element;
}

std::string GetNodeAttribute(const Ref<IXMLNode>& node, const std::string& name) {
    Ref<IXMLElement> element = Query<IXMLElement>(node);
    return element ? element->GetAttribute(name) : std::string();
}

Ref<IXMLElement> FindChildElement(const Ref<IXMLNode>& parent, const std::string& tagName) {
    for (Ref<IXMLNode> c = parent->GetFirstChild(); c; c = c->GetNextSibling()) {
        if (c->GetNodeType() == ELEMENT_NODE && c->GetNodeName() == tagName) {
            return Query<IXMLElement>(c);
        }
    }
    return nullptr;
}

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const std::string& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                     (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) {
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        }
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Line breaks and blanks inside the text are allowed (wrapped Base64); anything else fails.
bool Base64Decode(const std::string& in, std::string& out) {
    out.clear();
    unsigned acc = 0;
    int bits = 0;
    int padding = 0;
    for (char ch : in) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
            continue;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0) {
            return false;
        }
        const char* p = c ? std::strchr(kBase64, c) : nullptr;
        if (!p) {
            return false;
        }
        acc = (acc << 6) | static_cast<unsigned>(p - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // A group left with 6 bits cannot come from any bytes.
    return padding <= 2 && bits != 6;
}

} // namespace

Ref<IXMLNode> SetNodeTextBinary(const Ref<IXMLNode>& parentNode, const std::string& nodeTag, TStream& value) {
    value.SetPosition(0);
    std::string bytes = value.ReadRest();
    Ref<IXMLElement> element = FindChildElement(parentNode, nodeTag);
    if (!element) {
        element = parentNode->GetOwnerDocument()->CreateElement(nodeTag);
        parentNode->AppendChild(element);
    }
    element->SetText(Base64Encode(bytes));
    return element;
}

bool GetNodeTextBinary(const Ref<IXMLNode>& parentNode, const std::string& nodeTag, TStream& value) {
    Ref<IXMLElement> element = FindChildElement(parentNode, nodeTag);
    if (!element) {
        return false;
    }
    std::string bytes;
    if (!Base64Decode(Trim(element->GetText()), bytes)) {
        return false;
    }
    value.WriteAll(bytes.data(), bytes.size());
    return true;
}

} // namespace ondavera
