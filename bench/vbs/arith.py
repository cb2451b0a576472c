def main():
    t = 0
    for i in range(1, 3000001):
        t = t + (i % 7) * 3 - i // 5
    print(t)
main()
