#include "core/lists/xml.h"

#include "core/lists/atomic_file.h"
#include "core/lists/stream.h"
#include "core/lists/xml_limits.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "core/text/text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <iconv.h>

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
// Text that needs no change to be stored (most text: it is then stored without a copy).
bool IsStorable(const std::string& value) {
    for (unsigned char c : value) {
        if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            return false;
        }
    }
    return true;
}

std::string Storable(const std::string& value) {
    if (IsStorable(value)) {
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
    // (A list, not a set: documents built for a save create a node for each value, and a
    // node orphaned twice is counted once when the document goes.)
    void Orphan(xmlNodePtr node) { orphans_.push_back(node); }
    // Raises unless `node` is a wrapper of a node of this document.
    xmlNodePtr OwnNode(const Ref<IXMLNode>& node, const char* what) const;
    xmlDocPtr Doc() const { return doc_; }

    // The streamed read of a file's document element (see ReadXMLDocumentChildren); false
    // with GetParseError filled when the text does not parse.
    bool LoadChildren(const std::string& fileName, const TXMLChildReader& child);
    // Hands the finished children of `root` to the reader of a streamed load.
    void HandOverChildren(xmlParserCtxtPtr ctxt, xmlNodePtr root);

private:
    bool Parse(const std::string& text, const std::string& url);
    // The checks and decoding every input goes through before the parser sees it; false
    // with the parse error set when the input is refused.
    bool PrepareInput(const std::string& input, const std::string& url, std::string& converted,
                      std::string_view& decoded);
    // The parse error of a failed parse.
    void SetParseFailure(xmlParserCtxtPtr ctxt, std::string_view text, const std::string& url);
    // Makes the tree the parser builds this document's content.
    void Adopt(xmlDocPtr doc, const std::string& url);

    xmlDocPtr doc_;
    // Documents replaced by a later load: their nodes may still have wrappers.
    std::vector<xmlDocPtr> retired_;
    std::vector<xmlNodePtr> orphans_;
    // Nodes were created here: a streamed load then frees no child, which may hold one.
    bool created_ = false;
    bool preserveWhiteSpace_ = false;
    Ref<IXMLParseError> parseError_;
    // Set while a streamed load runs.
    const TXMLChildReader* childReader_ = nullptr;
    std::string streamName_;
    std::exception_ptr childFailure_;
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
    // A text node, or an element holding one, is read in place: no buffer in between for
    // texts such as embedded pictures, which run to megabytes.
    const xmlNodePtr only =
        node_->type == XML_ELEMENT_NODE && node_->children != nullptr && node_->children->next == nullptr
            ? node_->children
            : node_;
    if (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE) {
        return FromX(only->content);
    }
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
    std::string cleaned;
    const std::string& text = IsStorable(value) ? value : (cleaned = Storable(value));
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
    // A document built in code reaches here without a parse: the library's encoding tables
    // must still be set up once before threads serialize at the same time.
    EnsureParserInitialized();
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

TXMLDocument::TXMLDocument()
    : TXMLNode(nullptr, nullptr), doc_((EnsureParserInitialized(), xmlNewDoc(X("1.0")))) {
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
    std::sort(loose.begin(), loose.end());
    loose.erase(std::unique(loose.begin(), loose.end()), loose.end());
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
    created_ = true;
    Orphan(n);
    return MakeRef<TXMLElement>(this, n);
}

Ref<IXMLNode> TXMLDocument::CreateTextNode(const std::string& value) {
    const std::string text = Storable(value);
    xmlNodePtr n = xmlNewDocTextLen(doc_, X(text), static_cast<int>(text.size()));
    created_ = true;
    Orphan(n);
    return MakeRef<TXMLNode>(this, n);
}

namespace {

// A failure found before the parser runs, at a byte offset of the text it was found in.
// libxml2 2.9 has no code for a refused limit; the parse was stopped on purpose.
constexpr int kLimitErrorCode = XML_ERR_USER_STOP;

// The value of the declaration's encoding; empty when there is none.
std::string DeclaredEncoding(std::string_view text) {
    if (!text.starts_with("<?xml")) {
        return {};
    }
    const std::size_t end = text.find("?>");
    std::size_t pos = text.find("encoding", 5);
    if (pos == std::string_view::npos || pos > end) {
        return {};
    }
    pos = text.find_first_of("\"'", pos);
    if (pos == std::string_view::npos || pos > end) {
        return {};
    }
    const std::size_t close = text.find(text[pos], pos + 1);
    if (close == std::string_view::npos || close > end) {
        return {};
    }
    return std::string(text.substr(pos + 1, close - pos - 1));
}

// `in` from the encoding `from` as UTF-8; on failure the offset of the first byte that does
// not convert (npos when the encoding is unknown).
bool ConvertToUtf8(std::string_view in, const std::string& from, std::string& out, std::size_t& badOffset) {
    iconv_t cd = ::iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        badOffset = std::string::npos;
        return false;
    }
    out.clear();
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t r = ::iconv(cd, inLeft > 0 ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (r != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) {
                break;
            }
            continue;
        }
        if (errno == E2BIG) {
            continue;
        }
        ok = false;
        badOffset = static_cast<std::size_t>(inPtr - in.data());
        break;
    }
    ::iconv_close(cd);
    return ok;
}

// The input as the UTF-8 the parser reads, without any further decoding of its own: a
// byte-order mark or the declared encoding decides; old files without a declaration that
// are not UTF-8 were written in the 8-bit code page. The limits below are checked on exactly
// the text the parser then sees.
// `decoded` is the UTF-8 text: a part of `input` where that already is UTF-8 (no copy of a
// large file), else `out`.
std::optional<TXMLInputError> DecodeXMLInput(const std::string& input, std::string& out,
                                             std::string_view& decoded) {
    std::string_view text = input;
    decoded = out;
    std::string from;
    if (text.starts_with("\xEF\xBB\xBF")) {
        decoded = text.substr(3);
        return std::nullopt;
    }
    if (text.starts_with("\xFF\xFE")) {
        from = "UTF-16LE";
        text.remove_prefix(2);
    } else if (text.starts_with("\xFE\xFF")) {
        from = "UTF-16BE";
        text.remove_prefix(2);
    } else if (text.starts_with(std::string_view("<\0?\0", 4))) {
        from = "UTF-16LE";
    } else if (text.starts_with(std::string_view("\0<\0?", 4))) {
        from = "UTF-16BE";
    } else {
        const std::string declared = DeclaredEncoding(text);
        const std::string lower = LowerCase(declared);
        // A declared UTF-16 over 8-bit bytes is a wrong label: the bytes decide.
        if (declared.empty() || lower == "utf-8" || lower == "utf8" || lower.starts_with("utf-16") ||
            lower.starts_with("ucs") || lower.starts_with("utf-32")) {
            if (declared.empty() && !IsValidUtf8(input)) {
                out = Windows1252ToUtf8(input);
                decoded = out;
            } else {
                decoded = input;
            }
            return std::nullopt;
        }
        from = declared;
    }
    std::size_t bad = 0;
    if (ConvertToUtf8(text, from, out, bad)) {
        decoded = out;
        return std::nullopt;
    }
    if (bad == std::string::npos) {
        return TXMLInputError{XML_ERR_UNSUPPORTED_ENCODING, 0, "Unsupported encoding " + from};
    }
    return TXMLInputError{XML_I18N_CONV_FAILED, static_cast<std::size_t>(text.data() - input.data()) + bad,
                          "Input is not proper " + from};
}

// libxml2 guesses the encoding from the first bytes of what it is given and would decode a
// text that starts like UCS-4, UTF-16 or EBCDIC by itself, behind the limits' back.
std::optional<TXMLInputError> CheckNoOtherEncoding(std::string_view text) {
    static constexpr std::string_view signatures[] = {
        std::string_view("\0\0\0<", 4),          std::string_view("<\0\0\0", 4),
        std::string_view("\0\0<\0", 4),          std::string_view("\0<\0\0", 4),
        std::string_view("\0<\0?", 4),           std::string_view("<\0?\0", 4),
        std::string_view("\x4C\x6F\xA7\x94", 4), std::string_view("\xFE\xFF", 2),
        std::string_view("\xFF\xFE", 2)};
    for (std::string_view signature : signatures) {
        if (text.starts_with(signature)) {
            return TXMLInputError{XML_ERR_UNSUPPORTED_ENCODING, 0, "Unsupported encoding"};
        }
    }
    return std::nullopt;
}

bool IsXMLBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Refuses a text beyond the limits before libxml2 parses it: its check for duplicate
// attributes is quadratic in the attributes of one element (and its namespace lookups in the
// declarations in scope), so a few megabytes could keep it busy for many minutes.
//
// The counts are upper bounds of what the parser can see, also in broken text: a start
// tag never reaches past the next '<' (the parser stops at one in an attribute value), and
// comments, CDATA sections and processing instructions end at the first terminator, as in
// the parser.
std::optional<TXMLInputError> ScanXMLLimits(std::string_view text) {
    const std::size_t n = text.size();
    if (static_cast<std::int64_t>(n) > MaxXMLBytes) {
        return TXMLInputError{kLimitErrorCode, 0,
                              "The text is larger than " + std::to_string(MaxXMLBytes) + " bytes"};
    }
    std::int64_t elements = 0;
    std::int64_t others = 0;
    std::int64_t attributes = 0;
    std::int64_t namespaces = 0;
    std::int64_t depth = 0;
    std::size_t i = 0;
    auto skipTo = [&](std::string_view terminator, std::size_t from) {
        const std::size_t end = text.find(terminator, from);
        return end == std::string_view::npos ? n : end + terminator.size();
    };
    // A tag's extent: to its '>' (outside quotes when `quoted`), never past the next '<'.
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = text.substr(i);
        // Most tags are elements: the second character settles that before any comparison.
        const char second = rest.size() > 1 ? rest[1] : '\0';
        // Comments go after parsing, but the parser makes a node of each first.
        const bool comment = second == '!' && rest.starts_with("<!--");
        const bool cdata = second == '!' && rest.starts_with("<![CDATA[");
        if (comment || cdata || second == '?') {
            ++others;
            if (others > MaxXMLElements) {
                return TXMLInputError{kLimitErrorCode, i,
                                      "More than " + std::to_string(MaxXMLElements) +
                                          " comments, CDATA sections and processing instructions"};
            }
            i = comment ? skipTo("-->", i + 4) : cdata ? skipTo("]]>", i + 9) : skipTo("?>", i + 2);
            continue;
        }
        if ((second == '!' && rest.starts_with("<!DOCTYPE")) || second == '/') {
            const bool doctype = rest[1] == '!';
            std::size_t j = i + 2;
            while (j < n && text[j] != '>' && text[j] != '<') {
                if (doctype && text[j] == '[') {
                    return TXMLInputError{kLimitErrorCode, j,
                                          "Documents with an internal DTD subset are not read"};
                }
                ++j;
            }
            if (!doctype && depth > 0) {
                --depth;
            }
            i = j < n && text[j] == '>' ? j + 1 : j;
            continue;
        }
        ++elements;
        if (elements > MaxXMLElements) {
            return TXMLInputError{kLimitErrorCode, i,
                                  "More than " + std::to_string(MaxXMLElements) + " elements"};
        }
        std::size_t j = i + 1;
        while (j < n && !IsXMLBlank(text[j]) && text[j] != '>' && text[j] != '/' && text[j] != '<') {
            ++j;
        }
        const std::string name(text.substr(i + 1, std::min<std::size_t>(j - i - 1, 200)));
        std::int64_t count = 0;
        char quote = 0;
        std::size_t tokenStart = j;
        std::size_t tokenEnd = j;
        bool inToken = false;
        bool closed = false;
        bool empty = false;
        for (; j < n; ++j) {
            const char c = text[j];
            if (c == '<') {
                break;
            }
            if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                }
                continue;
            }
            if (c == '"' || c == '\'') {
                quote = c;
                inToken = false;
            } else if (c == '>') {
                empty = text[j - 1] == '/';
                closed = true;
                ++j;
                break;
            } else if (c == '=') {
                ++count;
                const std::string_view attribute = text.substr(tokenStart, tokenEnd - tokenStart);
                if (attribute == "xmlns" || attribute.starts_with("xmlns:")) {
                    ++namespaces;
                }
                inToken = false;
            } else if (IsXMLBlank(c) || c == '/') {
                inToken = false;
            } else {
                if (!inToken) {
                    tokenStart = j;
                    inToken = true;
                }
                tokenEnd = j + 1;
            }
        }
        if (count > MaxXMLAttributesPerElement) {
            return TXMLInputError{kLimitErrorCode, i,
                                  "Element \"" + name + "\" has more than " +
                                      std::to_string(MaxXMLAttributesPerElement) + " attributes"};
        }
        attributes += count;
        if (attributes > MaxXMLAttributes) {
            return TXMLInputError{kLimitErrorCode, i,
                                  "More than " + std::to_string(MaxXMLAttributes) + " attributes"};
        }
        if (namespaces > MaxXMLNamespaceDeclarations) {
            return TXMLInputError{kLimitErrorCode, i,
                                  "More than " + std::to_string(MaxXMLNamespaceDeclarations) +
                                      " namespace declarations"};
        }
        if (closed && !empty) {
            ++depth;
            if (depth > MaxXMLDepth) {
                return TXMLInputError{kLimitErrorCode, i,
                                      "Elements nested deeper than " + std::to_string(MaxXMLDepth)};
            }
        }
        i = j;
    }
    return std::nullopt;
}

// Line and column (1-based, in bytes) of an offset.
void LineAndColumn(std::string_view text, std::size_t offset, int& line, int& column) {
    offset = std::min(offset, text.size());
    line = 1;
    std::size_t lineStart = 0;
    for (std::size_t p = text.find('\n'); p != std::string_view::npos && p < offset;
         p = text.find('\n', p + 1)) {
        ++line;
        lineStart = p + 1;
    }
    column = static_cast<int>(offset - lineStart) + 1;
}

// What the parser met that the tree would not show: a reference to an entity that is not
// one of the predefined five (a document with an external DTD, which is never read, gets
// only a warning from libxml2 and loses the text).
struct TParseGuard {
    // The document a streamed load hands its children from.
    TXMLDocument* streamTo = nullptr;
    bool refused = false;
    int line = 0;
    int column = 0;
    std::string reason;
};

xmlEntityPtr GuardedGetEntity(void* ctx, const xmlChar* name) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    xmlEntityPtr entity = xmlSAX2GetEntity(ctx, name);
    auto* guard = static_cast<TParseGuard*>(ctxt->_private);
    if (entity == nullptr && guard != nullptr && !guard->refused && ctxt->inSubset == 0) {
        guard->refused = true;
        guard->line = ctxt->input ? ctxt->input->line : 0;
        guard->column = ctxt->input ? ctxt->input->col : 0;
        guard->reason = "Entity '" + FromX(name) + "' not defined";
    }
    return entity;
}

bool IsBlank(const xmlChar* s) {
    for (; s && *s; ++s) {
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') {
            return false;
        }
    }
    return true;
}

// Comments go and, unless white space is kept, texts of blanks only. (Entity references
// cannot be left: a document that has one is refused.)
void CleanTree(xmlNodePtr parent, bool preserveWhiteSpace) {
    xmlNodePtr c = parent->children;
    while (c) {
        xmlNodePtr next = c->next;
        bool drop = c->type == XML_COMMENT_NODE ||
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

std::string LineOf(std::string_view text, int line) {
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
    return std::string(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
}

int OffsetOf(std::string_view text, int line, int column) {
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

bool TXMLDocument::PrepareInput(const std::string& input, const std::string& url, std::string& converted,
                                std::string_view& decoded) {
    EnsureParserInitialized();
    auto refuse = [&](std::string_view text, const TXMLInputError& error) {
        int line = 0;
        int column = 0;
        LineAndColumn(text, error.offset, line, column);
        parseError_ = MakeRef<TXMLParseError>(error.code, static_cast<int>(error.offset), line, column,
                                              error.reason, LineOf(text, line), url);
        return false;
    };
    if (static_cast<std::int64_t>(input.size()) > MaxXMLBytes) {
        // Nothing of it was read: no source line to show (a copy of up to all of it).
        parseError_ = MakeRef<TXMLParseError>(
            kLimitErrorCode, 0, 1, 1, "The text is larger than " + std::to_string(MaxXMLBytes) + " bytes",
            std::string(), url);
        return false;
    }
    if (auto error = DecodeXMLInput(input, converted, decoded)) {
        return refuse(input, *error);
    }
    if (auto error = CheckNoOtherEncoding(decoded)) {
        return refuse(decoded, *error);
    }
    if (auto error = ScanXMLLimits(decoded)) {
        return refuse(decoded, *error);
    }
    return true;
}

namespace {

// Every file is outside input: no network, no external DTD, no entity expansion. The text
// is already UTF-8, whatever its declaration says. (Naming the encoding would put a
// converter in between, which refuses text nodes above 10 MB: large pictures.)
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOWARNING | XML_PARSE_NOERROR |
                              XML_PARSE_IGNORE_ENC | XML_PARSE_BIG_LINES;

void GuardContext(xmlParserCtxtPtr ctxt, TParseGuard& guard) {
    ctxt->_private = &guard;
    ctxt->sax->serror = IgnoreStructuredError;
    ctxt->sax->getEntity = GuardedGetEntity;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;
}

} // namespace

void TXMLDocument::SetParseFailure(xmlParserCtxtPtr ctxt, std::string_view text, const std::string& url) {
    const auto* guard = static_cast<const TParseGuard*>(ctxt->_private);
    xmlErrorPtr err = xmlCtxtGetLastError(ctxt);
    if ((!ctxt->myDoc || !ctxt->wellFormed) && err) {
        const int line = err->line;
        const int column = err->int2;
        parseError_ = MakeRef<TXMLParseError>(err->code, OffsetOf(text, line, column), line, column,
                                              err->message ? TrimRight(err->message) : std::string("Unknown error"),
                                              LineOf(text, line), url);
    } else if (guard->refused) {
        parseError_ = MakeRef<TXMLParseError>(XML_ERR_UNDECLARED_ENTITY, OffsetOf(text, guard->line, guard->column),
                                              guard->line, guard->column, guard->reason, LineOf(text, guard->line),
                                              url);
    } else {
        parseError_ = MakeRef<TXMLParseError>(XML_ERR_INTERNAL_ERROR, 0, 0, 0, "Unknown error", "", url);
    }
}

void TXMLDocument::Adopt(xmlDocPtr doc, const std::string& url) {
    if (doc == doc_) {
        return;
    }
    // Only the text was in the old code page: what is saved is UTF-8.
    if (doc->encoding) {
        xmlFree(const_cast<xmlChar*>(doc->encoding));
    }
    doc->encoding = xmlStrdup(X("UTF-8"));
    // The file name as given (libxml2 keeps it escaped as a URI), for the places of errors.
    if (doc->URL) {
        xmlFree(const_cast<xmlChar*>(doc->URL));
    }
    doc->URL = url.empty() ? nullptr : xmlStrdup(X(url));
    doc->_private = this;
    // Nodes of the old content may still be held: keep it until the document goes.
    retired_.push_back(doc_);
    doc_ = doc;
    node_ = reinterpret_cast<xmlNodePtr>(doc_);
}

bool TXMLDocument::Parse(const std::string& input, const std::string& url) {
    std::string converted;
    std::string_view decoded;
    if (!PrepareInput(input, url, converted, decoded)) {
        return false;
    }
    const std::string_view* text = &decoded;

    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        throw EXMLError("Out of memory");
    }
    TParseGuard guard;
    GuardContext(ctxt, guard);
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text->data(), static_cast<int>(text->size()),
                                      url.empty() ? nullptr : url.c_str(), nullptr, kParseOptions);
    if (!doc || !ctxt->wellFormed || guard.refused) {
        ctxt->myDoc = doc;
        SetParseFailure(ctxt, *text, url);
        ctxt->myDoc = nullptr;
        if (doc) {
            xmlFreeDoc(doc);
        }
        xmlFreeParserCtxt(ctxt);
        return false;
    }
    xmlFreeParserCtxt(ctxt);

    if (xmlDtdPtr dtd = doc->intSubset) {
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(dtd));
        doc->intSubset = nullptr;
        xmlFreeDtd(dtd);
    }
    CleanTree(reinterpret_cast<xmlNodePtr>(doc), preserveWhiteSpace_);
    Adopt(doc, url);
    parseError_ = MakeRef<TXMLParseError>();
    return true;
}

namespace {

// True when a wrapper still holds `node` or a node below it.
bool HasWrapper(xmlNodePtr node) {
    if (node->_private) {
        return true;
    }
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if (c->type != XML_ATTRIBUTE_NODE && HasWrapper(c)) {
            return true;
        }
    }
    return false;
}

// The parser's own end of an element, then the children of the document element it
// finished go to the reader.
void StreamEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    auto* guard = static_cast<TParseGuard*>(ctxt->_private);
    if (ctxt->nodeNr == 1 && ctxt->node && ctxt->wellFormed && !guard->refused && ctxt->myDoc &&
        guard->streamTo) {
        guard->streamTo->HandOverChildren(ctxt, ctxt->node);
    }
}

} // namespace

void TXMLDocument::HandOverChildren(xmlParserCtxtPtr ctxt, xmlNodePtr root) {
    if (childFailure_ || !childReader_) {
        return;
    }
    // Once the tree exists, its nodes are wrapped as nodes of this document.
    Adopt(ctxt->myDoc, streamName_);
    try {
        Ref<IXMLElement> rootElement;
        while (xmlNodePtr c = root->children) {
            const bool drop = c->type == XML_COMMENT_NODE ||
                              (!preserveWhiteSpace_ && c->type == XML_TEXT_NODE && IsBlank(c->content));
            if (!drop) {
                if (c->type == XML_ELEMENT_NODE) {
                    CleanTree(c, preserveWhiteSpace_);
                }
                if (!rootElement) {
                    rootElement = Query<IXMLElement>(Wrap(root));
                }
                (*childReader_)(rootElement, Wrap(c));
            }
            xmlUnlinkNode(c);
            // A node the reader still holds stays until the document goes.
            if (created_ || HasWrapper(c)) {
                Orphan(c);
            } else {
                xmlFreeNode(c);
            }
        }
    } catch (...) {
        childFailure_ = std::current_exception();
        xmlStopParser(ctxt);
    }
}

bool TXMLDocument::LoadChildren(const std::string& fileName, const TXMLChildReader& child) {
    std::string content;
    try {
        content = ReadRegularFile(fileName, MaxXMLBytes);
    } catch (const EOndavera& e) {
        parseError_ = MakeRef<TXMLParseError>(XML_IO_LOAD_ERROR, 0, 0, 0, e.what(), "", fileName);
        return false;
    }
    std::string converted;
    std::string_view text;
    if (!PrepareInput(content, fileName, converted, text)) {
        return false;
    }
    // Fed in slices: the parser keeps only what it has not consumed yet.
    constexpr std::size_t kSlice = 256 * 1024;
    const std::size_t first = std::min<std::size_t>(text.size(), 4);
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, text.data(), static_cast<int>(first),
                                                    fileName.c_str());
    if (!ctxt) {
        throw EXMLError("Out of memory");
    }
    xmlCtxtUseOptions(ctxt, kParseOptions);
    TParseGuard guard;
    GuardContext(ctxt, guard);
    guard.streamTo = this;
    ctxt->sax->endElementNs = StreamEndElement;
    streamName_ = fileName;
    childReader_ = &child;
    childFailure_ = nullptr;
    struct TEnd {
        TXMLDocument* document;
        xmlParserCtxtPtr ctxt;
        ~TEnd() {
            document->childReader_ = nullptr;
            // The tree belongs to the document once adopted; else it goes with the context.
            if (ctxt->myDoc && ctxt->myDoc != document->doc_) {
                xmlFreeDoc(ctxt->myDoc);
            }
            ctxt->myDoc = nullptr;
            xmlFreeParserCtxt(ctxt);
        }
    } end{this, ctxt};
    std::size_t at = first;
    do {
        const std::size_t size = std::min(kSlice, text.size() - at);
        const bool last = at + size == text.size();
        xmlParseChunk(ctxt, text.data() + at, static_cast<int>(size), last ? 1 : 0);
        at += size;
        if (childFailure_) {
            std::rethrow_exception(childFailure_);
        }
        if (!ctxt->wellFormed || guard.refused || ctxt->disableSAX) {
            break;
        }
    } while (at < text.size());
    if (!ctxt->wellFormed || guard.refused || !ctxt->myDoc) {
        // The whole-document parse says it as a load of the file always said it (the push
        // parser words some errors differently); a rare cost, paid only for broken files.
        if (Parse(content, fileName)) {
            SetParseFailure(ctxt, text, fileName);
        }
        return false;
    }
    Adopt(ctxt->myDoc, fileName);
    // What followed the last element inside the document element.
    if (xmlNodePtr root = xmlDocGetRootElement(ctxt->myDoc)) {
        HandOverChildren(ctxt, root);
        if (childFailure_) {
            std::rethrow_exception(childFailure_);
        }
    }
    if (xmlDtdPtr dtd = doc_->intSubset) {
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(dtd));
        doc_->intSubset = nullptr;
        xmlFreeDtd(dtd);
    }
    parseError_ = MakeRef<TXMLParseError>();
    return true;
}

bool TXMLDocument::Load(const std::string& fileName) {
    std::string content;
    try {
        content = ReadRegularFile(fileName, MaxXMLBytes);
    } catch (const EOndavera& e) {
        parseError_ = MakeRef<TXMLParseError>(XML_IO_LOAD_ERROR, 0, 0, 0, e.what(), "", fileName);
        return false;
    }
    return Parse(content, fileName);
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

std::optional<TXMLInputError> CheckXMLLimits(std::string_view text) {
    return ScanXMLLimits(text);
}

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
        Ref<IXMLParseError> parseError = doc->GetParseError();
        EXMLError error(XMLErrorText(*parseError));
        // A file that cannot be read names itself already.
        if (parseError->GetErrorCode() != XML_IO_LOAD_ERROR) {
            error.SetLocation("in \"" + fileName + "\"");
        }
        throw error;
    }
    if (!doc->GetDocumentElement()) {
        EXMLError error(Translate("Not a valid XML file."));
        error.SetLocation("in \"" + fileName + "\"");
        throw error;
    }
    return doc;
}

void ReadXMLDocumentChildren(const std::string& fileName, const TXMLChildReader& child) {
    auto document = MakeRef<TXMLDocument>();
    if (!document->LoadChildren(fileName, child)) {
        Ref<IXMLParseError> parseError = document->GetParseError();
        EXMLError error(XMLErrorText(*parseError));
        if (parseError->GetErrorCode() != XML_IO_LOAD_ERROR) {
            error.SetLocation("in \"" + fileName + "\"");
        }
        throw error;
    }
    if (!document->GetDocumentElement()) {
        EXMLError error(Translate("Not a valid XML file."));
        error.SetLocation("in \"" + fileName + "\"");
        throw error;
    }
}

Ref<IXMLDocument> ParseXMLDocument(const std::string& xmlText) {
    Ref<IXMLDocument> doc = CreateXMLDoc();
    if (!doc->LoadXML(xmlText)) {
        throw EXMLError(XMLErrorText(*doc->GetParseError()));
    }
    return doc;
}

std::string XMLNodeLocation(const Ref<IXMLNode>& node) {
    auto* wrapper = dynamic_cast<TXMLNode*>(node.get());
    xmlNodePtr n = wrapper ? wrapper->Node() : nullptr;
    if (!n || !n->doc || !n->doc->URL) {
        return {};
    }
    std::string where = "in \"" + FromX(n->doc->URL) + "\"";
    if (n->type == XML_ELEMENT_NODE) {
        where += Format(", line %d, element \"%s\"", static_cast<int>(xmlGetLineNo(n)), FromX(n->name));
    }
    return where;
}

void AddXMLLocation(EOndavera& error, const Ref<IXMLNode>& node) {
    if (error.HasLocation()) {
        return;
    }
    const std::string where = XMLNodeLocation(node);
    if (!where.empty()) {
        error.SetLocation(where);
    }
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
