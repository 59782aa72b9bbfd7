"""Reads builder-revision.json and derives the compiled patch identity the launcher expects."""
import hashlib
import json
from pathlib import Path


def load_revision(root: Path) -> dict:
    with open(root / "builder-revision.json", encoding="utf-8") as f:
        return json.load(f)


def compiled_patch_identity(manifest: dict) -> str:
    # Same canonical text the launcher hashes: sorted by the UTF-8 bytes of each path,
    # no spaces, UTF-8 kept as is.
    def s(text):
        return json.dumps(text, ensure_ascii=False)

    entries = sorted(manifest["required_inputs"].items(), key=lambda kv: kv[0].encode("utf-8"))
    text = ('{"required_inputs":{' + ",".join(s(k) + ":" + s(v) for k, v in entries) +
            '},"revision":' + s(manifest["revision"]) +
            ',"schema_version":' + str(int(manifest["schema_version"])) + "}")
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def verify_inputs(root: Path, manifest: dict) -> list:
    """Returns the required inputs whose content no longer matches the manifest."""
    bad = []
    for rel, digest in sorted(manifest["required_inputs"].items()):
        try:
            actual = hashlib.sha256((root / rel).read_bytes()).hexdigest()
        except OSError:
            actual = None
        if actual != digest:
            bad.append(rel)
    return bad
