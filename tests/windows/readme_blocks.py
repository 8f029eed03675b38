"""The shell blocks of the zip's README: fenced ```cmd blocks are transcripts
(prompt lines `C:\\path>command`, each followed by what it printed; a line
`[...]` stands for the rest of the output), fenced ```powershell blocks their
twins (prompt lines `PS C:\\path> command` only)."""

import re
from dataclasses import dataclass, field

CMD_PROMPT = re.compile(r"^([A-Z]:\\[^>]*)>(.*)$")
PS_PROMPT = re.compile(r"^PS ([A-Z]:\\[^>]*)> (.*)$")
# The rest of the output is not shown.
ELLIPSIS = "[...]"


@dataclass
class Step:
    folder: str  # the prompt's folder, e.g. C:\qbtool\mods
    command: str
    output: list = field(default_factory=list)


@dataclass
class Block:
    shell: str  # "cmd" or "powershell"
    section: str  # the "## " heading it stands under
    line: int  # of the opening fence, 1-based
    steps: list
    stray: list  # lines that are neither a prompt nor (in cmd) output after one


def blocks(readme):
    """Every cmd and powershell block, in order."""
    found, section, lines = [], "", readme.split("\n")
    i = 0
    while i < len(lines):
        if lines[i].startswith("## "):
            section = lines[i][3:].strip()
        fence = re.match(r"^```(\w*)$", lines[i])
        if not fence:
            i += 1
            continue
        end = lines.index("```", i + 1)
        if fence.group(1) in ("cmd", "powershell"):
            found.append(parse(fence.group(1), section, i + 1, lines[i + 1:end]))
        i = end + 1
    return found


def parse(shell, section, line, body):
    steps, stray = [], []
    prompt = CMD_PROMPT if shell == "cmd" else PS_PROMPT
    for text in body:
        match = prompt.match(text)
        if match:
            steps.append(Step(match.group(1), match.group(2).strip()))
        elif shell == "cmd" and steps:
            steps[-1].output.append(text)
        else:
            stray.append(text)
    return Block(shell, section, line, steps, stray)


def first_word(command):
    return command.split()[0].lower() if command.split() else ""


def qbtool_part(command):
    """A qbtool command without what the shell does with its output."""
    return re.split(r"\s*(?:\||>>|>)", command)[0] if first_word(command) == "qbtool" else None
